# The application shell (src/app), the GTK + WebKitGTK desktop shell and the embedded interface.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_package(ZLIB REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The stored interface files are zlib streams.
target_link_libraries(quorla_platform PUBLIC ZLIB::ZLIB)

# The process entry's choice of mode, shared by the command and the desktop application.
add_library(quorla_entry STATIC ${CMAKE_SOURCE_DIR}/src/app/entry.cpp)
target_include_directories(quorla_entry PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(quorla_entry PRIVATE ${QUORLA_WARNINGS})
target_link_libraries(quorla_entry PUBLIC quorla_core)

quorla_library(quorla_app app EXCLUDE entry.cpp)
target_link_libraries(quorla_app PUBLIC quorla_entry quorla_cloud quorla_follow_ups quorla_credentials quorla_assistant quorla_detection quorla_outcomes quorla_exports quorla_recording quorla_capture
                      quorla_transcription quorla_models quorla_insights quorla_data quorla_ai quorla_platform quorla_core)
list(PREPEND QUORLA_APP_LIBRARIES quorla_app)

# Opt-in diagnostics: the real sink behind core's diagnostics seam, below the application shell.
quorla_library(quorla_diagnostics diagnostics)
target_link_libraries(quorla_diagnostics PUBLIC quorla_data quorla_platform quorla_core)
list(PREPEND QUORLA_APP_LIBRARIES quorla_diagnostics)

# Only the executable links the desktop shell; tests build it on their own.
file(GLOB _gtk_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/gtk/*.cpp)
add_library(quorla_gtk STATIC ${_gtk_sources})
target_include_directories(quorla_gtk PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(quorla_gtk PRIVATE ${QUORLA_WARNINGS})
pkg_check_modules(AYATANA_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# Xlib (which GTK loads anyway) for the X system tray's selection.
pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET x11)
target_link_libraries(quorla_gtk PUBLIC quorla_platform PkgConfig::GTK3 PkgConfig::WEBKITGTK PRIVATE PkgConfig::XLIB)
# The tray's library is opened when the tray is built (appindicator_tray.cpp): its headers only.
target_include_directories(quorla_gtk SYSTEM PRIVATE ${AYATANA_APPINDICATOR_INCLUDE_DIRS})
target_compile_options(quorla_gtk PRIVATE ${AYATANA_APPINDICATOR_CFLAGS_OTHER})

# The interface: `npm run build` in ui/ writes ui/dist (setup installs ui/node_modules from the
# lock), and every file of ui/dist is compiled into the program.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(QUORLA_UI_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/*)
set(_ui_stamp ${CMAKE_BINARY_DIR}/generated/ui_dist.stamp)
add_custom_command(
  OUTPUT ${_ui_stamp}
  COMMAND ${NPM_EXECUTABLE} run --silent --no-update-notifier build
  COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  DEPENDS ${_ui_sources} ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/ui/vite.config.js
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  COMMENT "Building the interface into ui/dist"
  VERBATIM)
set(_ui_assets_cpp ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${_ui_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/embed_assets.py ${QUORLA_UI_DIR} ${_ui_assets_cpp}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/embed_assets.py ${_ui_stamp}
  COMMENT "Embedding the interface from ${QUORLA_UI_DIR}")
add_library(quorla_ui_assets STATIC ${_ui_assets_cpp})
target_link_libraries(quorla_ui_assets PUBLIC quorla_platform)
