# OpenVDB, oneTBB, Imath and Catch2 from Debian's packages.
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(Imath REQUIRED)
find_package(PNG REQUIRED)  # the runner's pictures of a view

# Debian ships no CMake config for OpenVDB; its find module wants Boost iostreams,
# which we do not need. An imported target over the library does the job.
find_path(OPENVDB_INCLUDE_DIR openvdb/openvdb.h REQUIRED)
find_library(OPENVDB_LIBRARY openvdb REQUIRED)
add_library(brickles::openvdb UNKNOWN IMPORTED)
set_target_properties(brickles::openvdb PROPERTIES
  IMPORTED_LOCATION ${OPENVDB_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${OPENVDB_INCLUDE_DIR})
target_link_libraries(brickles::openvdb INTERFACE TBB::tbb Imath::Imath Threads::Threads)

# The plug-in registers its built-in check with Catch, so Catch is always needed.
find_package(Catch2 2 REQUIRED)
