# The conversion and date/time script libraries. Standard C++ library only.
add_library(ks_lib_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KsConversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KsDateTime.cpp)
target_link_libraries(ks_lib_data PUBLIC ks_engine)
