/*
 * Opens libical at run time and gathers the addresses of its functions into one table, which the
 * calendar readers call through lib(). The work is all or nothing: a missing library or a single
 * missing symbol yields an error instead of a partly filled table. That outcome, good or bad, is
 * kept for the whole process, so library() has to be checked before anything calls lib(), which
 * dereferences the result without a check. open_file() makes that check before a calendar's text
 * is read.
 */
#include "platform/linux/ical_library.h"

#include "core/log.h"
#include "core/shared_library.h"

namespace quorla::platform::ical {

namespace {

// A function added to Ical needs its own line here too; without one its pointer stays null and the
// first call through it crashes.
Result<Ical> resolve() {
    // Structs such as icaltimetype pass by value between the program and the library, so the major
    // version in this name has to match the libical headers the program is built with.
    TRY_ASSIGN(const auto library, SharedLibrary::open("libical.so.3"));
    Ical functions;
    // The compiler checks the pointer's type against the header but not the symbol's name, so a
    // wrong name in the string shows up only at run time.
    TRY(library.resolve("icalcomponent_add_component", functions.component_add_component));
    TRY(library.resolve("icalcomponent_free", functions.component_free));
    TRY(library.resolve("icalcomponent_get_first_component", functions.component_get_first_component));
    TRY(library.resolve("icalcomponent_get_first_property", functions.component_get_first_property));
    TRY(library.resolve("icalcomponent_get_first_real_component", functions.component_get_first_real_component));
    TRY(library.resolve("icalcomponent_get_next_component", functions.component_get_next_component));
    TRY(library.resolve("icalcomponent_get_next_property", functions.component_get_next_property));
    TRY(library.resolve("icalcomponent_get_status", functions.component_get_status));
    TRY(library.resolve("icalcomponent_get_timezone", functions.component_get_timezone));
    TRY(library.resolve("icalcomponent_isa", functions.component_isa));
    TRY(library.resolve("icalcomponent_new", functions.component_new));
    TRY(library.resolve("icaldurationtype_as_int", functions.durationtype_as_int));
    TRY(library.resolve("icalparameter_get_partstat", functions.parameter_get_partstat));
    TRY(library.resolve("icalparameter_get_tzid", functions.parameter_get_tzid));
    TRY(library.resolve("icalparser_parse_string", functions.parser_parse_string));
    TRY(library.resolve("icalproperty_get_attendee", functions.property_get_attendee));
    TRY(library.resolve("icalproperty_get_dtend", functions.property_get_dtend));
    TRY(library.resolve("icalproperty_get_dtstart", functions.property_get_dtstart));
    TRY(library.resolve("icalproperty_get_duration", functions.property_get_duration));
    TRY(library.resolve("icalproperty_get_exdate", functions.property_get_exdate));
    TRY(library.resolve("icalproperty_get_first_parameter", functions.property_get_first_parameter));
    TRY(library.resolve("icalproperty_get_rdate", functions.property_get_rdate));
    TRY(library.resolve("icalproperty_get_recurrenceid", functions.property_get_recurrenceid));
    TRY(library.resolve("icalproperty_get_rrule", functions.property_get_rrule));
    TRY(library.resolve("icalproperty_get_value", functions.property_get_value));
    TRY(library.resolve("icalproperty_get_value_as_string", functions.property_get_value_as_string));
    TRY(library.resolve("icalrecur_iterator_free", functions.recur_iterator_free));
    TRY(library.resolve("icalrecur_iterator_new", functions.recur_iterator_new));
    TRY(library.resolve("icalrecur_iterator_next", functions.recur_iterator_next));
    // EventSet::expand() uses this to start a long-running rule near the window instead of
    // stepping through every occurrence since its first.
    TRY(library.resolve("icalrecur_iterator_set_start", functions.recur_iterator_set_start));
    TRY(library.resolve("icalrecurrencetype_from_string", functions.recurrencetype_from_string));
    TRY(library.resolve("icaltime_as_timet", functions.time_as_timet));
    TRY(library.resolve("icaltime_as_timet_with_zone", functions.time_as_timet_with_zone));
    TRY(library.resolve("icaltime_compare", functions.time_compare));
    TRY(library.resolve("icaltime_from_timet_with_zone", functions.time_from_timet_with_zone));
    TRY(library.resolve("icaltime_is_null_time", functions.time_is_null_time));
    TRY(library.resolve("icaltime_is_utc", functions.time_is_utc));
    TRY(library.resolve("icaltime_null_time", functions.time_null_time));
    TRY(library.resolve("icaltimezone_free", functions.timezone_free));
    // Serves TZIDs that the calendar file does not define in a VTIMEZONE of its own.
    TRY(library.resolve("icaltimezone_get_builtin_timezone", functions.timezone_get_builtin_timezone));
    TRY(library.resolve("icaltimezone_get_tzid", functions.timezone_get_tzid));
    TRY(library.resolve("icaltimezone_get_utc_timezone", functions.timezone_get_utc_timezone));
    TRY(library.resolve("icaltimezone_new", functions.timezone_new));
    TRY(library.resolve("icaltimezone_set_component", functions.timezone_set_component));
    TRY(library.resolve("icalvalue_get_text", functions.value_get_text));
    // Reached only with every pointer set, so callers need not test them one by one.
    return functions;
}

// The readers go on without the library and show nothing, so its failure is logged here.
Result<Ical> load() {
    auto loaded = resolve();
    if (!loaded) log::warn("Calendar files could not be read", {{"error", loaded.error()}});
    return loaded;
}

}  // namespace

// Callers hold a reference to the one stored result, so the table is neither copied nor resolved
// again for each file.
const Result<Ical>& library() { return load_once<load>(); }

}  // namespace quorla::platform::ical
