# Test fixtures made at build time by scripts under scripts/, never downloaded.
set(QUORLA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(QUORLA_PYTHON /usr/bin/python3)  # Debian's, which sees python3-onnx and numpy

add_custom_command(
  OUTPUT ${QUORLA_FIXTURE_DIR}/ggml-fixture.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORLA_FIXTURE_DIR}
  COMMAND ${QUORLA_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_whisper_fixture.py ${QUORLA_FIXTURE_DIR}/ggml-fixture.bin
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_whisper_fixture.py
  COMMENT "Generating the test speech model")
add_custom_command(
  OUTPUT ${QUORLA_FIXTURE_DIR}/tiny.onnx
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORLA_FIXTURE_DIR}
  COMMAND ${QUORLA_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_onnx_fixture.py ${QUORLA_FIXTURE_DIR}/tiny.onnx
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_onnx_fixture.py
  COMMENT "Generating the test ONNX model")
add_custom_target(quorla_fixtures ALL DEPENDS ${QUORLA_FIXTURE_DIR}/ggml-fixture.bin ${QUORLA_FIXTURE_DIR}/tiny.onnx)

# Test binaries find these through tests/support/test_env.cpp (QUORLA_FIXTURE_DIR). Fixtures
# generated here: ggml-fixture.bin (QUORLA_WHISPER_FIXTURE), tiny.onnx (QUORLA_ONNX_FIXTURE).
