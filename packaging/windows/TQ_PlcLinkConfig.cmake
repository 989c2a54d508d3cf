# TQ_PlcLink for Windows programs built with CMake (Visual C++ or mingw-w64).
#
#   find_package(TQ_PlcLink 3.1 CONFIG REQUIRED)   # TQ_PlcLink_DIR: this folder
#   target_link_libraries(app PRIVATE TQ_PlcLink::TQ_PlcLink)
#
# The imported target TQ_PlcLink::TQ_PlcLink is the DLL beside this file,
# with its import library (TQ_PlcLink.lib for Visual C++, libTQ_PlcLink.dll.a
# for mingw-w64) and the header. TQ_PlcLink_DLL is the DLL's path, for
# copying it beside the program.
set(_tq_plclink_dir "${CMAKE_CURRENT_LIST_DIR}")
if(NOT TARGET TQ_PlcLink::TQ_PlcLink)
  add_library(TQ_PlcLink::TQ_PlcLink SHARED IMPORTED)
  if(MSVC)
    set(_tq_plclink_implib "${_tq_plclink_dir}/TQ_PlcLink.lib")
  else()
    set(_tq_plclink_implib "${_tq_plclink_dir}/libTQ_PlcLink.dll.a")
  endif()
  set_target_properties(TQ_PlcLink::TQ_PlcLink PROPERTIES
    IMPORTED_LOCATION "${_tq_plclink_dir}/TQ_PlcLink.dll"
    IMPORTED_IMPLIB "${_tq_plclink_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_tq_plclink_dir}")
  unset(_tq_plclink_implib)
endif()
set(TQ_PlcLink_DLL "${_tq_plclink_dir}/TQ_PlcLink.dll")
unset(_tq_plclink_dir)
