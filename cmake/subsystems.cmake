# Subsystem libraries, in dependency order.
quorla_library(quorla_platform platform)
target_link_libraries(quorla_platform PUBLIC quorla_core)

quorla_library(quorla_data data)
target_link_libraries(quorla_data PUBLIC quorla_core PkgConfig::SQLITE3)

# ICU (found with the other dependencies) gives the full Unicode lower-casing that action
# items are compared by.
quorla_library(quorla_ai ai)
target_link_libraries(quorla_ai PUBLIC quorla_data quorla_core PkgConfig::ICU_UC)

quorla_library(quorla_models models)
target_link_libraries(quorla_models PUBLIC quorla_data quorla_platform)

quorla_library(quorla_transcription transcription)
target_link_libraries(quorla_transcription PUBLIC quorla_data quorla_models whisper)
# ONNX Runtime's headers only: the library is loaded when a speaker model is first opened
# (found through the executables' RUNPATH), so the program does not load it at every start.
target_include_directories(quorla_transcription SYSTEM PUBLIC $<TARGET_PROPERTY:onnxruntime,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(quorla_transcription PRIVATE QUORLA_ONNX_RUNTIME_LIBRARY="$<TARGET_FILE:onnxruntime>")

quorla_library(quorla_capture capture)
target_link_libraries(quorla_capture PUBLIC quorla_data quorla_platform)

quorla_library(quorla_recording recording)
target_link_libraries(quorla_recording PUBLIC quorla_capture quorla_transcription quorla_data quorla_platform)

quorla_library(quorla_detection detection)
target_link_libraries(quorla_detection PUBLIC quorla_data quorla_platform PkgConfig::ICU_UC)

# Outcome drafts handed to mail and calendar applications, and the meeting exports.
quorla_library(quorla_outcomes outcomes)
target_link_libraries(quorla_outcomes PUBLIC quorla_data quorla_platform)
quorla_library(quorla_exports exports)
target_link_libraries(quorla_exports PUBLIC quorla_data)

quorla_library(quorla_insights insights)
target_link_libraries(quorla_insights PUBLIC quorla_data quorla_core)

quorla_library(quorla_bridge bridge)
target_link_libraries(quorla_bridge PUBLIC quorla_insights quorla_data quorla_core)

quorla_library(quorla_credentials credentials)
target_link_libraries(quorla_credentials PUBLIC quorla_data quorla_ai quorla_platform)

# Cloud summaries: the prepared upload, its review token, the run and the run registry.
quorla_library(quorla_cloud cloud)
target_link_libraries(quorla_cloud PUBLIC quorla_credentials quorla_data quorla_ai quorla_platform quorla_core)

# The follow-up relay: its connection in the keyring, the status check and the delivery.
quorla_library(quorla_follow_ups follow_ups)
target_link_libraries(quorla_follow_ups PUBLIC quorla_credentials quorla_data quorla_platform quorla_core)

# toml++ checks and reads the Codex configuration that the assistant set-up edits.
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
quorla_library(quorla_assistant assistant)
target_link_libraries(quorla_assistant PUBLIC quorla_data quorla_platform quorla_core PkgConfig::TOMLPLUSPLUS)

# Linux implementations of the platform seams (sound server, resampler). The globbed platform
# library leaves src/platform/linux/ out, so the core and its tests build without them.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
# The desktop's calendar store (evolution-data-server): its source registry and calendar client.
pkg_check_modules(LIBECAL REQUIRED IMPORTED_TARGET libecal-2.0 libedataserver-1.2)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The unwinder that reads a waiting thread's stack for hang samples (blocked_thread_stack.cpp).
pkg_check_modules(LIBUNWIND_GENERIC REQUIRED libunwind-generic)
file(GLOB _quorla_platform_linux_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/*.cpp)
add_library(quorla_platform_linux STATIC ${_quorla_platform_linux_sources})
target_link_libraries(quorla_platform_linux PUBLIC quorla_platform PkgConfig::LIBSYSTEMD PkgConfig::XCB
                      PkgConfig::GIO_UNIX PkgConfig::LIBSECRET)
# The calendar store's libraries are opened when it is first asked (eds_calendar_source.cpp), and
# the sound server's client library on first use (pulse_library.cpp): their headers only.
target_include_directories(quorla_platform_linux SYSTEM PRIVATE ${LIBECAL_INCLUDE_DIRS})
target_compile_options(quorla_platform_linux PRIVATE ${LIBECAL_CFLAGS_OTHER})
target_include_directories(quorla_platform_linux SYSTEM PUBLIC ${LIBPULSE_INCLUDE_DIRS})
target_compile_options(quorla_platform_linux PUBLIC ${LIBPULSE_CFLAGS_OTHER})
# So are the resampler's, the notifier's and the calendar files' libraries (soxr_resampler.cpp,
# libnotify_notifier.cpp, ical_calendar_source.cpp, blocked_thread_stack.cpp).
target_include_directories(quorla_platform_linux SYSTEM PRIVATE ${SOXR_INCLUDE_DIRS} ${LIBNOTIFY_INCLUDE_DIRS}
                           ${LIBICAL_INCLUDE_DIRS} ${LIBUNWIND_GENERIC_INCLUDE_DIRS})
target_compile_options(quorla_platform_linux PRIVATE ${SOXR_CFLAGS_OTHER} ${LIBNOTIFY_CFLAGS_OTHER}
                       ${LIBICAL_CFLAGS_OTHER})
target_compile_options(quorla_platform_linux PRIVATE ${QUORLA_WARNINGS})
# The thread-start wrapper that gives every thread a spare signal stack: programs link its object
# (a library would drop it, as nothing calls it by name).
add_library(quorla_thread_start OBJECT ${CMAKE_SOURCE_DIR}/src/platform/linux/thread_start/spare_signal_stacks.cpp)
target_compile_options(quorla_thread_start PRIVATE ${QUORLA_WARNINGS})

set(QUORLA_APP_LIBRARIES quorla_bridge quorla_insights quorla_cloud quorla_follow_ups quorla_credentials quorla_assistant quorla_detection quorla_outcomes
    quorla_exports quorla_recording quorla_capture quorla_transcription quorla_models quorla_data quorla_ai
    quorla_platform_linux quorla_platform quorla_core)

include(${CMAKE_CURRENT_LIST_DIR}/app.cmake)
