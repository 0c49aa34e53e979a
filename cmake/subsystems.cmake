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

set(QUORLA_APP_LIBRARIES quorla_recording quorla_capture quorla_transcription quorla_models quorla_data
    quorla_platform quorla_core)
