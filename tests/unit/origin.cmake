# The fixtures compress their own entries, so the tests also need the Brotli encoder.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

velmora_unit_test(origin_tests
  SOURCES asset_table_test.cpp resolve_test.cpp sniff_test.cpp window_origin_test.cpp
  LIBS velmora_origin_core PkgConfig::BROTLIENC)
