velmora_unit_test(app_tests SOURCES context_test.cpp icon_test.cpp LIBS velmora_app_core)
target_compile_definitions(app_tests PRIVATE VELMORA_HOME_URL="${VELMORA_HOME_URL}")

# Driven by the start-up process tests of the end-to-end suite.
add_executable(startup_probe ${PROJECT_SOURCE_DIR}/tests/probe/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE velmora_startup)
