# Tests of the patch reader: its library (unit) and the patchinfo binary (end to end, with
# patch files made by the real patchmaker and a table of hand-made broken ones).
set(reader_tests_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(patch_reader_test ${reader_tests_dir}/../unit/patch_reader_test.cpp)
target_include_directories(patch_reader_test PRIVATE ${reader_tests_dir})
target_link_libraries(patch_reader_test PRIVATE reader GTest::gtest_main ZLIB::ZLIB)
gtest_discover_tests(patch_reader_test DISCOVERY_TIMEOUT 60)

add_executable(patchinfo_e2e_test ${reader_tests_dir}/patchinfo_e2e_test.cpp
    ${reader_tests_dir}/patchinfo_extract_test.cpp)
target_include_directories(patchinfo_e2e_test PRIVATE ${reader_tests_dir})
target_compile_definitions(patchinfo_e2e_test PRIVATE
    PATCHINFO_PATH="$<TARGET_FILE:patchinfo>"
    PATCHMAKER_PATH="$<TARGET_FILE:patchmaker>")
target_link_libraries(patchinfo_e2e_test PRIVATE catalogue patch_layout GTest::gtest_main
    ZLIB::ZLIB)
add_dependencies(patchinfo_e2e_test patchinfo patchmaker)
gtest_discover_tests(patchinfo_e2e_test DISCOVERY_TIMEOUT 60)

# The fuzz target's corpus, replayed on every build (the fuzzer itself needs clang).
set(fuzz_dir ${reader_tests_dir}/../fuzz)
add_executable(fuzz_corpus_test ${fuzz_dir}/replay_corpus_test.cpp ${fuzz_dir}/patch_reader_fuzz.cpp)
target_compile_definitions(fuzz_corpus_test PRIVATE FUZZ_CORPUS_DIR="${fuzz_dir}/corpus")
target_link_libraries(fuzz_corpus_test PRIVATE reader GTest::gtest_main)
gtest_discover_tests(fuzz_corpus_test DISCOVERY_TIMEOUT 60)
