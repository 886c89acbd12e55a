velmora_unit_test(shell_tests SOURCES storage_test.cpp semver_test.cpp LIBS velmora_shell)
