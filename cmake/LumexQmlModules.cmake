# The QML modules of src/ui/<module>, one per screen family, each a static
# library with its C++ view-models beside its QML. Every module's qmldir and
# type info land under one folder of the build, so qmlcachegen and qmllint
# see the modules a file imports.
set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)

# lumex_add_qml_module(<name> URI <uri> [DEPS ...] [USES <uri> ...]), called
# in src/ui/<name>:
# the static library lumex_ui_<name> of every .h/.cpp/.qml in that folder,
# with its static plugin lumex_ui_<name>plugin (the composition root links it
# and imports it with Q_IMPORT_QML_PLUGIN). USES names the modules whose C++
# types this module's C++ names (a property of the kit's PopupResult type),
# so the tools resolve them.
function(lumex_add_qml_module name)
  cmake_parse_arguments(M "" "URI" "DEPS;USES" ${ARGN})
  set(target lumex_ui_${name})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qml)
  qt_add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target}
    PUBLIC Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2 QCoro6::Core ${M_DEPS})
  lumex_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY LUMEX_QML_MODULES ${target})
  if(NOT LUMEX_QML_TO_CPP)
    set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  endif()
  qt_add_qml_module(${target}
    URI ${M_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    DEPENDENCIES QtQuick ${M_USES}
    SOURCES ${_sources}
    QML_FILES ${_qml})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    lumex_area_pch(${target})
  endif()
endfunction()
