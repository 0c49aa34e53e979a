#pragma once
// The functions of the sound server's client library (libpulse) that the platform layer calls.
// The library is opened on first use instead of being linked, so that programs start without
// loading it and the many codec libraries it pulls in; its headers still give the types and
// constants.

#include <pulse/pulseaudio.h>

#include "core/result.h"

namespace quorla::platform::pulse {

struct PulseLibrary {
    // The threaded main loop the connections run on.
    decltype(&pa_threaded_mainloop_new) threaded_mainloop_new = nullptr;
    decltype(&pa_threaded_mainloop_free) threaded_mainloop_free = nullptr;
    decltype(&pa_threaded_mainloop_start) threaded_mainloop_start = nullptr;
    decltype(&pa_threaded_mainloop_stop) threaded_mainloop_stop = nullptr;
    decltype(&pa_threaded_mainloop_lock) threaded_mainloop_lock = nullptr;
    decltype(&pa_threaded_mainloop_unlock) threaded_mainloop_unlock = nullptr;
    decltype(&pa_threaded_mainloop_wait) threaded_mainloop_wait = nullptr;
    decltype(&pa_threaded_mainloop_signal) threaded_mainloop_signal = nullptr;
    decltype(&pa_threaded_mainloop_get_api) threaded_mainloop_get_api = nullptr;
    // The plain main loop of one-off questions.
    decltype(&pa_mainloop_new) mainloop_new = nullptr;
    decltype(&pa_mainloop_free) mainloop_free = nullptr;
    decltype(&pa_mainloop_get_api) mainloop_get_api = nullptr;
    decltype(&pa_mainloop_prepare) mainloop_prepare = nullptr;
    decltype(&pa_mainloop_poll) mainloop_poll = nullptr;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch = nullptr;
    // Contexts.
    decltype(&pa_context_new) context_new = nullptr;
    decltype(&pa_context_unref) context_unref = nullptr;
    decltype(&pa_context_connect) context_connect = nullptr;
    decltype(&pa_context_disconnect) context_disconnect = nullptr;
    decltype(&pa_context_get_state) context_get_state = nullptr;
    decltype(&pa_context_errno) context_errno = nullptr;
    decltype(&pa_context_set_state_callback) context_set_state_callback = nullptr;
    decltype(&pa_context_set_subscribe_callback) context_set_subscribe_callback = nullptr;
    decltype(&pa_context_subscribe) context_subscribe = nullptr;
    decltype(&pa_context_get_server_info) context_get_server_info = nullptr;
    decltype(&pa_context_get_source_info_by_name) context_get_source_info_by_name = nullptr;
    decltype(&pa_context_get_sink_info_by_name) context_get_sink_info_by_name = nullptr;
    decltype(&pa_context_get_sink_info_by_index) context_get_sink_info_by_index = nullptr;
    decltype(&pa_context_get_sink_info_list) context_get_sink_info_list = nullptr;
    decltype(&pa_context_get_sink_input_info_list) context_get_sink_input_info_list = nullptr;
    decltype(&pa_context_get_source_output_info_list) context_get_source_output_info_list = nullptr;
    decltype(&pa_context_get_source_output_info) context_get_source_output_info = nullptr;
    decltype(&pa_context_get_client_info_list) context_get_client_info_list = nullptr;
    // Operations.
    decltype(&pa_operation_unref) operation_unref = nullptr;
    decltype(&pa_operation_get_state) operation_get_state = nullptr;
    decltype(&pa_operation_cancel) operation_cancel = nullptr;
    // Recording streams.
    decltype(&pa_stream_new) stream_new = nullptr;
    decltype(&pa_stream_unref) stream_unref = nullptr;
    decltype(&pa_stream_connect_record) stream_connect_record = nullptr;
    decltype(&pa_stream_disconnect) stream_disconnect = nullptr;
    decltype(&pa_stream_get_state) stream_get_state = nullptr;
    decltype(&pa_stream_set_state_callback) stream_set_state_callback = nullptr;
    decltype(&pa_stream_set_read_callback) stream_set_read_callback = nullptr;
    decltype(&pa_stream_readable_size) stream_readable_size = nullptr;
    decltype(&pa_stream_peek) stream_peek = nullptr;
    decltype(&pa_stream_drop) stream_drop = nullptr;
    decltype(&pa_stream_get_latency) stream_get_latency = nullptr;
    decltype(&pa_stream_update_timing_info) stream_update_timing_info = nullptr;
    decltype(&pa_stream_get_index) stream_get_index = nullptr;
    // Helpers.
    decltype(&pa_strerror) strerror = nullptr;
    decltype(&pa_proplist_gets) proplist_gets = nullptr;
    decltype(&pa_sample_spec_valid) sample_spec_valid = nullptr;
    decltype(&pa_bytes_to_usec) bytes_to_usec = nullptr;
    decltype(&pa_usec_to_bytes) usec_to_bytes = nullptr;
};

// libpulse, loaded by the first caller (thread-safe); every later caller gets the same outcome,
// and a failure is logged once. The error names the library and the loader's reason.
const Result<PulseLibrary>& pulse_library();

}  // namespace quorla::platform::pulse
