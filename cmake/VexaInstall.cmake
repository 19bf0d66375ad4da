# Files for the system's configuration folder, placed at install time by
# GNUInstallDirs' rule: /etc for the prefix /usr, PREFIX/etc otherwise, so
# that `cmake --install --prefix P` keeps them under P.
#   vexa_install_sysconf(FILE path DESTINATION subdir COMPONENT c [PRIVATE])
# PRIVATE: readable and writable by the owner only (the package sets owner,
# group and mode afterwards).
function(vexa_install_sysconf)
  cmake_parse_arguments(arg "PRIVATE" "FILE;DESTINATION;COMPONENT" "" ${ARGN})
  if(arg_PRIVATE)
    set(mode "OWNER_READ OWNER_WRITE")
  else()
    set(mode "OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(vexa_etc /etc)
    else()
      set(vexa_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    file(INSTALL DESTINATION \"\${vexa_etc}/${arg_DESTINATION}\" TYPE FILE PERMISSIONS ${mode}
         FILES \"${arg_FILE}\")
  " COMPONENT ${arg_COMPONENT})
endfunction()
