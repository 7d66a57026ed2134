# The release public key the self-update verifies manifests with (Ed25519, 64 lower-case hex
# characters). Left empty, the build makes a key pair of its own under the build folder (never in
# the source tree) and uses its public half; the tests sign their manifests with its seed.
set(KVT_RELEASE_KEY "" CACHE STRING "release public key (64 lower-case hex); empty: the build's test key")

set(KVT_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/test-key)
if(NOT EXISTS ${KVT_TEST_KEY_DIR}/update_test_key.h)
  file(MAKE_DIRECTORY ${KVT_TEST_KEY_DIR})
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make_test_key.sh ${KVT_TEST_KEY_DIR}/update_test_key.h
    RESULT_VARIABLE _key_rc)
  if(NOT _key_rc EQUAL 0)
    message(FATAL_ERROR "the test key pair could not be made (scripts/make_test_key.sh)")
  endif()
endif()
file(STRINGS ${KVT_TEST_KEY_DIR}/update_test_key.h _key_line REGEX "UPDATE_TEST_PUBLIC_HEX")
string(REGEX MATCH "[0-9a-f]+\"$" _test_public "${_key_line}")
string(REPLACE "\"" "" _test_public "${_test_public}")

if(KVT_RELEASE_KEY STREQUAL "")
  set(_release_key ${_test_public})
else()
  set(_release_key ${KVT_RELEASE_KEY})
endif()
if(NOT _release_key MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "KVT_RELEASE_KEY must be 64 lower-case hex characters")
endif()
string(LENGTH "${_release_key}" _key_length)
if(NOT _key_length EQUAL 64)
  message(FATAL_ERROR "KVT_RELEASE_KEY must be 64 lower-case hex characters")
endif()
target_compile_definitions(kvt_lcore PRIVATE KVT_RELEASE_KEY="${_release_key}")
