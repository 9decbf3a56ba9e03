# A case as ctest runs it, against its run: the cases' own program and
# their tables are built here too.
if(NOT TARGET cases)
	add_subdirectory(${PROJECT_SOURCE_DIR}/cases cases)
endif()
if(NOT TARGET run_cases)
	add_subdirectory(${PROJECT_SOURCE_DIR}/tests/run_cases run_cases)
endif()
add_executable(case_bench case_bench.cpp)
target_compile_features(case_bench PRIVATE cxx_std_20)
target_compile_options(case_bench PRIVATE -Wall -Wextra -Wpedantic)
target_compile_definitions(case_bench PRIVATE
	CTEST="${CMAKE_CTEST_COMMAND}"
	RUN_CASES="$<TARGET_FILE:run_cases>"
	FORK_WAIT="$<TARGET_FILE:fork_wait>"
	FORK_PIDS="$<TARGET_FILE:fork_pids>")
target_link_libraries(case_bench PRIVATE benchmark::benchmark cases)
add_dependencies(case_bench run_cases fork_wait fork_pids)
add_custom_command(TARGET bench POST_BUILD
	COMMAND case_bench --benchmark_repetitions=9
	VERBATIM)
add_dependencies(bench case_bench)
