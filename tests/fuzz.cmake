# A short libFuzzer session (ASan + UBSan) in the test suite: first every input of tests/data/fuzz again, then 60 s
# of fresh fuzzing from the seeds. It builds its own clang tree, so it is skipped (exit 77) without clang or
# libclang-rt. One input may take up to 120 s here, as a shared CI machine can be slow. Long sessions:
# tests/fuzz/run-fuzz.sh -t 3600 (see the README).
add_test(NAME fuzz.tgpimage_short
         COMMAND ${PROJECT_SOURCE_DIR}/tests/fuzz/run-fuzz.sh -t 60 -T 120 -b ${CMAKE_BINARY_DIR}/fuzz-build fuzz_tgpimage)
set_tests_properties(fuzz.tgpimage_short PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500)
