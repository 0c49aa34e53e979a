# Libraries from Debian and the pinned downloads that scripts/setup unpacks into QUORLA_DEPS.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# Header-only; its streaming reader checks crash-report bodies without building a tree.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# UTS #46 processing of international host names in the URL parser.
pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
# ICU: the reading of ill-formed UTF-8 in core, Unicode lower-casing in the subsystems.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

set(QUORLA_WHISPER_DIR ${QUORLA_DEPS}/whisper.cpp-1.9.1)
set(QUORLA_ORT_DIR ${QUORLA_DEPS}/onnxruntime-1.22.0)
if(NOT EXISTS ${QUORLA_WHISPER_DIR}/.complete OR NOT EXISTS ${QUORLA_ORT_DIR}/lib/.complete
   OR NOT EXISTS ${QUORLA_ORT_DIR}/include/.complete)
  message(FATAL_ERROR "Pinned dependencies are missing from ${QUORLA_DEPS}: run scripts/setup first")
endif()

# whisper.cpp and ggml, static, ggml's own CPU kernels, portable code paths only. No BLAS:
# ggml's kernels transcribe as fast (bench/transcription_bench), and OpenBLAS's library
# constructor starts a spinning thread per core in every process that links it, the window's
# start-up included.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
# whisper.cpp's configure step asks git for the commit of its folder, which is no checkout: the
# git it sees keeps its "not a git repository" to itself. A plain variable, seen only there.
set(GIT_EXECUTABLE ${CMAKE_SOURCE_DIR}/cmake/git_quiet)
add_subdirectory(${QUORLA_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
unset(GIT_EXECUTABLE)

# ONNX Runtime as an imported shared library, found at run time through RUNPATH.
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${QUORLA_ORT_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${QUORLA_ORT_DIR}/include)
add_link_options(-Wl,--enable-new-dtags)
set(CMAKE_BUILD_RPATH ${QUORLA_ORT_DIR}/lib)
set(CMAKE_INSTALL_RPATH ${QUORLA_ORT_DIR}/lib)
