# Tests of the conversion and date/time script libraries (unit tables and golden scripts).
kes_add_gtest(ks_data_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data/KsConversionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data/KsDateTimeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data/KsDataGoldenTest.cpp
  LIBS ks_lib_data ks_lib GTest::gtest_main)
target_include_directories(ks_data_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(ks_data_tests PRIVATE KS_DATA_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/data/golden")
