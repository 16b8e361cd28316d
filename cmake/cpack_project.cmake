# Read by cpack for each generator. The install destinations, the library's
# multiarch directory among them, are fixed when the tree is configured, so
# Debian packages, which install under /usr, are made only from a tree
# configured for /usr.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_VESK_CONFIGURED_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
    "This build tree is configured for ${CPACK_VESK_CONFIGURED_PREFIX}, but the Debian packages "
    "install under /usr: configure a tree with -DCMAKE_INSTALL_PREFIX=/usr and run cpack there.")
endif()
