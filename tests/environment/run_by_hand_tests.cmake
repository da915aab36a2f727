# Read by CTest when it loads the tests (a test include file): registers each
# test that `by_hand_filter` selects in `by_hand_program` as a CTest test of
# its own, run by `by_hand_script` as a person would run it. Each then has a
# test's whole time limit, as under the program's own CTest tests, rather than
# all of them sharing one.
execute_process(
  COMMAND "${by_hand_program}" --gtest_list_tests "--gtest_filter=${by_hand_filter}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  # A test that fails naming why, rather than no test at all.
  add_test("${by_hand_prefix}.ListingTheTests" sh -c "echo \"$1\" >&2; exit 1" sh
           "cannot list the tests of ${by_hand_program} (${listed}): ${listing_error}")
  set_tests_properties("${by_hand_prefix}.ListingTheTests" PROPERTIES LABELS test_environment)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_]+)")
    set(test "${suite}.${CMAKE_MATCH_1}")
    add_test("${by_hand_prefix}.${test}" "${by_hand_script}" "${by_hand_program}" "--gtest_filter=${test}")
    set_tests_properties("${by_hand_prefix}.${test}" PROPERTIES LABELS test_environment)
  endif()
endforeach()
