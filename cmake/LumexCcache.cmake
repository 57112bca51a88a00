# ccache with paths relative to the source tree, so a fresh clone in another
# folder reuses the same cache entries.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
find_program(LUMEX_LLD ld.lld)
if(LUMEX_LLD)
  add_link_options(-fuse-ld=lld)
endif()
