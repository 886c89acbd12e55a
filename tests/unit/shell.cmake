velmora_unit_test(shell_tests SOURCES storage_test.cpp platform_test.cpp
                                     offline_test.cpp LIBS velmora_shell)
