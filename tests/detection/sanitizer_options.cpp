// Leaks that the calendar store's client library makes on a thread of its own are told apart by
// that library's frames (tests/sanitizers/lsan.supp), which only a full unwind on allocation
// shows.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
