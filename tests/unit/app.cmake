velmora_unit_test(app_tests SOURCES manifest_test.cpp icon_test.cpp fatal_test.cpp LIBS velmora_app_core)
target_compile_definitions(app_tests PRIVATE VELMORA_HOME_URL="${VELMORA_HOME_URL}")
