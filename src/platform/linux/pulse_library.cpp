/*
 * Opens libpulse at run time and fills a table with the addresses of its functions. The table is
 * all or nothing: the first missing library or symbol ends the loading with an error, so code that
 * holds a table can call its entries without checking them. The loader logs a failure, and
 * PulseConnection::connect() hands the same error on to its caller. A function added to the struct
 * needs its own line here, or its pointer stays null and the first call through it crashes.
 */
#include "platform/linux/pulse_library.h"

#include "core/log.h"
#include "core/shared_library.h"

namespace quorla::platform::pulse {
namespace {

Result<PulseLibrary> resolve_pulse_library() {
    // The name with its ABI number is the one installed for running programs; the plain .so name
    // usually comes only with the development package.
    TRY_ASSIGN(const auto library, SharedLibrary::open("libpulse.so.0"));
    PulseLibrary pa;
    // The symbol is plain text that the compiler cannot check against the field. Swapping
    // pa_context_unref and pa_context_disconnect, which have the same signature, would still
    // compile.
    TRY(library.resolve("pa_threaded_mainloop_new", pa.threaded_mainloop_new));
    TRY(library.resolve("pa_threaded_mainloop_free", pa.threaded_mainloop_free));
    TRY(library.resolve("pa_threaded_mainloop_start", pa.threaded_mainloop_start));
    TRY(library.resolve("pa_threaded_mainloop_stop", pa.threaded_mainloop_stop));
    TRY(library.resolve("pa_threaded_mainloop_lock", pa.threaded_mainloop_lock));
    TRY(library.resolve("pa_threaded_mainloop_unlock", pa.threaded_mainloop_unlock));
    TRY(library.resolve("pa_threaded_mainloop_wait", pa.threaded_mainloop_wait));
    TRY(library.resolve("pa_threaded_mainloop_signal", pa.threaded_mainloop_signal));
    TRY(library.resolve("pa_threaded_mainloop_get_api", pa.threaded_mainloop_get_api));
    TRY(library.resolve("pa_mainloop_new", pa.mainloop_new));
    TRY(library.resolve("pa_mainloop_free", pa.mainloop_free));
    TRY(library.resolve("pa_mainloop_get_api", pa.mainloop_get_api));
    // These three make up one turn of the plain loop, in this order: prepare takes the timeout,
    // poll sleeps, dispatch runs the callbacks.
    TRY(library.resolve("pa_mainloop_prepare", pa.mainloop_prepare));
    TRY(library.resolve("pa_mainloop_poll", pa.mainloop_poll));
    TRY(library.resolve("pa_mainloop_dispatch", pa.mainloop_dispatch));
    TRY(library.resolve("pa_context_new", pa.context_new));
    TRY(library.resolve("pa_context_unref", pa.context_unref));
    TRY(library.resolve("pa_context_connect", pa.context_connect));
    TRY(library.resolve("pa_context_disconnect", pa.context_disconnect));
    TRY(library.resolve("pa_context_get_state", pa.context_get_state));
    TRY(library.resolve("pa_context_errno", pa.context_errno));
    TRY(library.resolve("pa_context_set_state_callback", pa.context_set_state_callback));
    // The callback hears nothing until a subscription names the kinds of events wanted.
    TRY(library.resolve("pa_context_set_subscribe_callback", pa.context_set_subscribe_callback));
    TRY(library.resolve("pa_context_subscribe", pa.context_subscribe));
    TRY(library.resolve("pa_context_get_server_info", pa.context_get_server_info));
    TRY(library.resolve("pa_context_get_source_info_by_name", pa.context_get_source_info_by_name));
    TRY(library.resolve("pa_context_get_sink_info_by_name", pa.context_get_sink_info_by_name));
    TRY(library.resolve("pa_context_get_sink_info_by_index", pa.context_get_sink_info_by_index));
    TRY(library.resolve("pa_context_get_sink_info_list", pa.context_get_sink_info_list));
    TRY(library.resolve("pa_context_get_sink_input_info_list", pa.context_get_sink_input_info_list));
    TRY(library.resolve("pa_context_get_source_output_info_list", pa.context_get_source_output_info_list));
    TRY(library.resolve("pa_context_get_source_output_info", pa.context_get_source_output_info));
    TRY(library.resolve("pa_context_get_client_info_list", pa.context_get_client_info_list));
    // Each question to the server returns an operation that the caller owns and must give back
    // with this; PulseConnection::finish() does so for the blocking queries.
    TRY(library.resolve("pa_operation_unref", pa.operation_unref));
    TRY(library.resolve("pa_operation_get_state", pa.operation_get_state));
    TRY(library.resolve("pa_operation_cancel", pa.operation_cancel));
    TRY(library.resolve("pa_stream_new", pa.stream_new));
    TRY(library.resolve("pa_stream_unref", pa.stream_unref));
    TRY(library.resolve("pa_stream_connect_record", pa.stream_connect_record));
    TRY(library.resolve("pa_stream_disconnect", pa.stream_disconnect));
    TRY(library.resolve("pa_stream_get_state", pa.stream_get_state));
    TRY(library.resolve("pa_stream_set_state_callback", pa.stream_set_state_callback));
    TRY(library.resolve("pa_stream_set_read_callback", pa.stream_set_read_callback));
    TRY(library.resolve("pa_stream_readable_size", pa.stream_readable_size));
    // Peek shows the next fragment without removing it, and drop removes it. Reading twice without
    // a drop gives the same fragment again.
    TRY(library.resolve("pa_stream_peek", pa.stream_peek));
    TRY(library.resolve("pa_stream_drop", pa.stream_drop));
    // Needs timing from the server, which the update below asks for; before any has come, it
    // reports an error.
    TRY(library.resolve("pa_stream_get_latency", pa.stream_get_latency));
    TRY(library.resolve("pa_stream_update_timing_info", pa.stream_update_timing_info));
    TRY(library.resolve("pa_stream_get_index", pa.stream_get_index));
    TRY(library.resolve("pa_strerror", pa.strerror));
    TRY(library.resolve("pa_proplist_gets", pa.proplist_gets));
    TRY(library.resolve("pa_sample_spec_valid", pa.sample_spec_valid));
    // Both conversions depend on the sample spec. At 48000 Hz with two channels of 16 bits, a
    // second is 192000 bytes, so 50 ms are 9600.
    TRY(library.resolve("pa_bytes_to_usec", pa.bytes_to_usec));
    TRY(library.resolve("pa_usec_to_bytes", pa.usec_to_bytes));
    return pa;
}

// Logged here as well as returned: the probes that go on without the library show nothing.
Result<PulseLibrary> load_pulse_library() {
    auto loaded = resolve_pulse_library();
    if (!loaded) log::warn("The sound server's client library could not be used", {{"error", loaded.error()}});
    return loaded;
}

}  // namespace

// Connections keep a pointer to the table inside this result, so it has to stay in place for as
// long as any of them lives.
const Result<PulseLibrary>& pulse_library() { return load_once<load_pulse_library>(); }

}  // namespace quorla::platform::pulse
