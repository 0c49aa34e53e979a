#pragma once
// The functions of libical the calendars are read with. The library is opened when the first
// calendar is read instead of being linked, so that the program starts without loading it.

#include <libical/ical.h>

#include "core/result.h"

namespace quorla::platform::ical {

struct Ical {
    decltype(&icalcomponent_add_component) component_add_component = nullptr;
    decltype(&icalcomponent_free) component_free = nullptr;
    decltype(&icalcomponent_get_first_component) component_get_first_component = nullptr;
    decltype(&icalcomponent_get_first_property) component_get_first_property = nullptr;
    decltype(&icalcomponent_get_first_real_component) component_get_first_real_component = nullptr;
    decltype(&icalcomponent_get_next_component) component_get_next_component = nullptr;
    decltype(&icalcomponent_get_next_property) component_get_next_property = nullptr;
    decltype(&icalcomponent_get_status) component_get_status = nullptr;
    decltype(&icalcomponent_get_timezone) component_get_timezone = nullptr;
    decltype(&icalcomponent_isa) component_isa = nullptr;
    decltype(&icalcomponent_new) component_new = nullptr;
    decltype(&icaldurationtype_as_int) durationtype_as_int = nullptr;
    decltype(&icalparameter_get_partstat) parameter_get_partstat = nullptr;
    decltype(&icalparameter_get_tzid) parameter_get_tzid = nullptr;
    decltype(&icalparser_parse_string) parser_parse_string = nullptr;
    decltype(&icalproperty_get_attendee) property_get_attendee = nullptr;
    decltype(&icalproperty_get_dtend) property_get_dtend = nullptr;
    decltype(&icalproperty_get_dtstart) property_get_dtstart = nullptr;
    decltype(&icalproperty_get_duration) property_get_duration = nullptr;
    decltype(&icalproperty_get_exdate) property_get_exdate = nullptr;
    decltype(&icalproperty_get_first_parameter) property_get_first_parameter = nullptr;
    decltype(&icalproperty_get_rdate) property_get_rdate = nullptr;
    decltype(&icalproperty_get_recurrenceid) property_get_recurrenceid = nullptr;
    decltype(&icalproperty_get_rrule) property_get_rrule = nullptr;
    decltype(&icalproperty_get_value) property_get_value = nullptr;
    decltype(&icalproperty_get_value_as_string) property_get_value_as_string = nullptr;
    decltype(&icalrecur_iterator_free) recur_iterator_free = nullptr;
    decltype(&icalrecur_iterator_new) recur_iterator_new = nullptr;
    decltype(&icalrecur_iterator_next) recur_iterator_next = nullptr;
    decltype(&icalrecur_iterator_set_start) recur_iterator_set_start = nullptr;
    decltype(&icalrecurrencetype_from_string) recurrencetype_from_string = nullptr;
    decltype(&icaltime_as_timet) time_as_timet = nullptr;
    decltype(&icaltime_as_timet_with_zone) time_as_timet_with_zone = nullptr;
    decltype(&icaltime_compare) time_compare = nullptr;
    decltype(&icaltime_from_timet_with_zone) time_from_timet_with_zone = nullptr;
    decltype(&icaltime_is_null_time) time_is_null_time = nullptr;
    decltype(&icaltime_is_utc) time_is_utc = nullptr;
    decltype(&icaltime_null_time) time_null_time = nullptr;
    decltype(&icaltimezone_free) timezone_free = nullptr;
    decltype(&icaltimezone_get_builtin_timezone) timezone_get_builtin_timezone = nullptr;
    decltype(&icaltimezone_get_tzid) timezone_get_tzid = nullptr;
    decltype(&icaltimezone_get_utc_timezone) timezone_get_utc_timezone = nullptr;
    decltype(&icaltimezone_new) timezone_new = nullptr;
    decltype(&icaltimezone_set_component) timezone_set_component = nullptr;
    decltype(&icalvalue_get_text) value_get_text = nullptr;
};

// libical, loaded by the first caller; every later caller gets the same outcome, and a failure
// is logged once.
const Result<Ical>& library();

// The loaded library. Only code reached from a parsed calendar calls it, and a calendar is
// parsed only once the library has loaded.
inline const Ical& lib() { return *library(); }

}  // namespace quorla::platform::ical
