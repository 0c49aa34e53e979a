# Test fixtures made at build time by scripts under scripts/, never downloaded.
set(QUORLA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(QUORLA_PYTHON /usr/bin/python3)  # Debian's, which sees python3-onnx and numpy

add_custom_command(
  OUTPUT ${QUORLA_FIXTURE_DIR}/ggml-fixture.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORLA_FIXTURE_DIR}
  COMMAND ${QUORLA_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_whisper_fixture.py ${QUORLA_FIXTURE_DIR}/ggml-fixture.bin
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_whisper_fixture.py
  COMMENT "Generating the test speech model")
# The same model padded to the exact size of the published tiny model, so that it passes the
# size check of a downloaded model and can be installed as models/ggml-tiny.bin.
add_custom_command(
  OUTPUT ${QUORLA_FIXTURE_DIR}/ggml-fixture-tiny.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORLA_FIXTURE_DIR}
  COMMAND ${QUORLA_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_whisper_fixture.py ${QUORLA_FIXTURE_DIR}/ggml-fixture-tiny.bin
          --pad-to 77691713
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_whisper_fixture.py
  COMMENT "Generating the tiny-sized test speech model")
add_custom_command(
  OUTPUT ${QUORLA_FIXTURE_DIR}/tiny.onnx
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORLA_FIXTURE_DIR}
  COMMAND ${QUORLA_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_onnx_fixture.py ${QUORLA_FIXTURE_DIR}/tiny.onnx
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_onnx_fixture.py
  COMMENT "Generating the test ONNX model")
set(QUORLA_SPEAKER_FIXTURES
  ${QUORLA_FIXTURE_DIR}/speakers/test/segmentation-3.0.onnx
  ${QUORLA_FIXTURE_DIR}/speakers/test/wespeaker_en_voxceleb_CAM++.onnx
  ${QUORLA_FIXTURE_DIR}/speakers/segmentation-wrong-output.onnx
  ${QUORLA_FIXTURE_DIR}/speakers/bench/segmentation-3.0.onnx
  ${QUORLA_FIXTURE_DIR}/speakers/bench/wespeaker_en_voxceleb_CAM++.onnx)
add_custom_command(
  OUTPUT ${QUORLA_SPEAKER_FIXTURES}
  COMMAND ${QUORLA_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_speaker_fixtures.py ${QUORLA_FIXTURE_DIR}/speakers
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_speaker_fixtures.py
  COMMENT "Generating the test speaker models")
add_custom_target(quorla_fixtures ALL DEPENDS ${QUORLA_FIXTURE_DIR}/ggml-fixture.bin
                  ${QUORLA_FIXTURE_DIR}/ggml-fixture-tiny.bin ${QUORLA_FIXTURE_DIR}/tiny.onnx
                  ${QUORLA_SPEAKER_FIXTURES})

# Test binaries find these through tests/support/test_env.cpp (QUORLA_FIXTURE_DIR). Fixtures
# generated here: ggml-fixture.bin (QUORLA_WHISPER_FIXTURE), tiny.onnx (QUORLA_ONNX_FIXTURE).
# speakers/ (speaker models) is read through QUORLA_FIXTURE_DIR itself.
