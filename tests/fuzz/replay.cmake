# Every fuzz harness also builds with a plain main that replays its stored corpus
# (corpus/<target>/): one CTest test per target, in every build.
file(GLOB fuzz_harnesses CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(source ${fuzz_harnesses})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" target ${name})
  add_executable(${name}_replay ${source} ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE quarnel_job)
  add_test(NAME fuzz_replay.${target}
           COMMAND ${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()
