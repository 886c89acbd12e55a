velmora_unit_test(base_tests SOURCES fatal_test.cpp text_test.cpp LIBS velmora_base)
