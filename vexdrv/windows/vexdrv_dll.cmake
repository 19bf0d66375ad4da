# vexdrv.dll: the same objects as libvexdrv.so, exported through a
# module-definition file made from the public headers, plus a version
# resource and two import libraries made from that same file.
enable_language(RC)
set(VEXDRV_X86 OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VEXDRV_X86 ON)
endif()

set(VEXDRV_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include/vexdrv.h ${CMAKE_CURRENT_SOURCE_DIR}/include/vexdrv_linux.h)
set(VEXDRV_DEF ${CMAKE_CURRENT_BINARY_DIR}/vexdrv.def)
set(def_args ${VEXDRV_DEF})
if(VEXDRV_X86)
  list(APPEND def_args --stdcall)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${VEXDRV_DEF}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/windows_def.py ${def_args} ${VEXDRV_HEADERS}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows_def.py ${VEXDRV_HEADERS}
  COMMENT "vexdrv.def from the public headers")
add_custom_target(vexdrv_def DEPENDS ${VEXDRV_DEF})

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/vexdrv.rc.in ${CMAKE_CURRENT_BINARY_DIR}/vexdrv.rc @ONLY)

target_link_libraries(vexdrv_static PUBLIC setupapi hid)

add_library(vexdrv SHARED $<TARGET_OBJECTS:vexdrv_objs> ${CMAKE_CURRENT_BINARY_DIR}/vexdrv.rc)
add_dependencies(vexdrv vexdrv_def)
target_include_directories(vexdrv PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
set_target_properties(vexdrv PROPERTIES PREFIX "" OUTPUT_NAME vexdrv LINK_DEPENDS ${VEXDRV_DEF})
target_link_libraries(vexdrv PRIVATE setupapi hid)
target_link_options(vexdrv PRIVATE ${VEXDRV_DEF} -Wl,--no-undefined)
if(VEXDRV_X86)
  # Exported as plain names, the callee still removing its arguments.
  target_link_options(vexdrv PRIVATE -Wl,--kill-at)
endif()

# Import libraries from the definition file: MinGW's libvexdrv.dll.a, and
# vexdrv.lib for the Microsoft linker (the same archive format it reads).
set(dlltool_kill)
if(VEXDRV_X86)
  set(dlltool_kill -k)
endif()
set(VEXDRV_IMPLIB_DIR ${CMAKE_CURRENT_BINARY_DIR}/implib)
file(MAKE_DIRECTORY ${VEXDRV_IMPLIB_DIR})
foreach(implib libvexdrv.dll.a vexdrv.lib)
  add_custom_command(OUTPUT ${VEXDRV_IMPLIB_DIR}/${implib}
    COMMAND ${CMAKE_DLLTOOL} -d ${VEXDRV_DEF} -D vexdrv.dll ${dlltool_kill} -l ${VEXDRV_IMPLIB_DIR}/${implib}
    DEPENDS ${VEXDRV_DEF}
    COMMENT "${implib} from vexdrv.def")
endforeach()
add_custom_target(vexdrv_implibs ALL DEPENDS ${VEXDRV_IMPLIB_DIR}/libvexdrv.dll.a ${VEXDRV_IMPLIB_DIR}/vexdrv.lib)
add_dependencies(vexdrv_implibs vexdrv)

# What programs link: the DLL through the import library made from the
# definition file (the linker's own would lose the stdcall decoration on x86).
add_library(vexdrv_dll INTERFACE)
add_dependencies(vexdrv_dll vexdrv_implibs)
target_include_directories(vexdrv_dll INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(vexdrv_dll INTERFACE ${VEXDRV_IMPLIB_DIR}/libvexdrv.dll.a)
add_library(vexdrv::vexdrv ALIAS vexdrv_dll)
