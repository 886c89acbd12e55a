velmora_unit_test(shell_tests SOURCES platform_test.cpp owner_test.cpp
                                     retry_test.cpp LIBS velmora_shell)
velmora_unit_test(shell_core_tests SOURCES languages_test.cpp download_name_test.cpp
                                          cookie_file_test.cpp memory_limit_test.cpp
                                          notice_test.cpp recovery_policy_test.cpp
                                          owner_rule_test.cpp early_resolve_test.cpp
                                          catalogue_test.cpp history_command_test.cpp storage_test.cpp
                                          LIBS velmora_shell_core)

# The site databases' check is tested against what SQLite itself makes of each file.
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
velmora_unit_test(site_databases_tests SOURCES site_databases_test.cpp
                                       LIBS velmora_shell_core PkgConfig::SQLITE)
# The catalogues as the build compiles them, and their sources.
target_compile_definitions(shell_core_tests PRIVATE VELMORA_BUILD_LOCALEDIR="${VELMORA_BUILD_LOCALEDIR}"
                                                    VELMORA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
