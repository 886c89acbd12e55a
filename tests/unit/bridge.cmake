velmora_unit_test(bridge_tests
  SOURCES z85_test.cpp request_test.cpp scripts_test.cpp access_test.cpp channel_test.cpp
          bounded_test.cpp
  LIBS velmora_bridge_core)

# The page scripts are linted as they are in the tree: their template slots are identifiers, so
# an unfilled script is still valid JavaScript.
find_program(VELMORA_NODE node)
if(VELMORA_NODE)
  target_compile_definitions(bridge_tests PRIVATE VELMORA_NODE="${VELMORA_NODE}")
  file(GLOB bridge_page_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bridge/js/*.js)
  foreach(script ${bridge_page_scripts})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME bridge_js_lint.${name} COMMAND ${VELMORA_NODE} --check ${script})
    set_tests_properties(bridge_js_lint.${name} PROPERTIES LABELS unit)
  endforeach()
  # The page-script tests run the scripts as the program fills them; this prints them.
  add_executable(print_page_scripts print_page_scripts.cpp)
  target_link_libraries(print_page_scripts PRIVATE velmora_bridge_core)
  add_test(NAME bridge_js_page_scripts
           COMMAND ${VELMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/bridge_page_scripts_test.js
                   ${PROJECT_SOURCE_DIR}/bridge/js $<TARGET_FILE:print_page_scripts>)
  set_tests_properties(bridge_js_page_scripts PROPERTIES LABELS unit)
endif()
