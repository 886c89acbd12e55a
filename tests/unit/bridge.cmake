velmora_unit_test(bridge_tests SOURCES z85_test.cpp LIBS velmora_bridge_core)
