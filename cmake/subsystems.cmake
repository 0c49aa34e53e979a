# Subsystem libraries, in dependency order. Link lines use the keyword-less form so that they
# work for header-only (INTERFACE) libraries too while a subsystem is still empty.
function(quorla_link name)
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

quorla_library(quorla_platform platform)
quorla_link(quorla_platform quorla_core)

quorla_library(quorla_data data)
quorla_link(quorla_data quorla_core PkgConfig::SQLITE3)

quorla_library(quorla_models models)
quorla_link(quorla_models quorla_data quorla_platform)

quorla_library(quorla_transcription transcription)
quorla_link(quorla_transcription quorla_data quorla_models whisper onnxruntime)

quorla_library(quorla_capture capture)
quorla_link(quorla_capture quorla_data quorla_platform)

quorla_library(quorla_recording recording)
quorla_link(quorla_recording quorla_capture quorla_transcription quorla_data quorla_platform)

# Linux implementations of the platform seams (sound server, resampler). The globbed platform
# library leaves src/platform/linux/ out, so the core and its tests build without them.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
file(GLOB _quorla_platform_linux_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/*.cpp)
add_library(quorla_platform_linux STATIC ${_quorla_platform_linux_sources})
target_link_libraries(quorla_platform_linux PUBLIC quorla_platform PkgConfig::LIBPULSE PkgConfig::SOXR
                      PkgConfig::LIBNOTIFY PkgConfig::LIBSYSTEMD)
target_compile_options(quorla_platform_linux PRIVATE ${QUORLA_WARNINGS})

set(QUORLA_APP_LIBRARIES quorla_recording quorla_capture quorla_transcription quorla_models quorla_data
    quorla_platform_linux quorla_platform quorla_core)

include(${CMAKE_CURRENT_LIST_DIR}/app.cmake)
