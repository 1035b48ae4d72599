# The forms and standard controls script libraries: script-made windows on Qt Widgets, the one
# script library that links the widget toolkit.
add_library(ks_lib_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KsForms.h ${CMAKE_CURRENT_LIST_DIR}/KsForms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KsStdControls.h ${CMAKE_CURRENT_LIST_DIR}/KsStdControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KsFormsNative.h ${CMAKE_CURRENT_LIST_DIR}/KsFormsNative.cpp)
target_link_libraries(ks_lib_forms PUBLIC ks_engine Qt6::Widgets)
