# GoogleTest for both trees: the system package natively, built from the
# system's sources for the Windows tree.
if(CMAKE_CROSSCOMPILING)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are not ours to keep warning-free.
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
  set(TAV_GTEST_LIBS gtest gmock)
  set(TAV_GTEST_MAIN gtest_main)
else()
  find_package(GTest REQUIRED)
  set(TAV_GTEST_LIBS GTest::gtest GTest::gmock)
  set(TAV_GTEST_MAIN GTest::gtest_main)
  include(GoogleTest)
endif()

# Extra compile flags for the test programs' own sources (the code under test
# keeps the tree's flags), e.g. -O0 for a tree built only to be tested.
set(TAV_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own sources")
separate_arguments(TAV_TEST_CXX_FLAGS)

# tav_add_gtest(NAME SOURCES ... LIBS ... [NO_MAIN] [WINE_SHARDS N])
# Natively each test case becomes a ctest entry; under Wine one entry runs the
# whole binary (starting Wine once per case would be slow), or, with
# WINE_SHARDS N, N entries each running every Nth case (GoogleTest's own
# sharding), so that a long binary shares the processors with the others.
# Every Windows entry holds one Wine prefix ("wineprefix" resource, see
# cmake/wine-run.sh): entries run side by side only in prefixes of their own.
function(tav_add_gtest name)
  cmake_parse_arguments(T "NO_MAIN" "WINE_SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(TAV_TEST_CXX_FLAGS)
    target_compile_options(${name} PRIVATE ${TAV_TEST_CXX_FLAGS})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} tav_test_support ${TAV_GTEST_LIBS})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${TAV_GTEST_MAIN})
  endif()
  if(CMAKE_CROSSCOMPILING AND T_WINE_SHARDS GREATER 1)
    math(EXPR last "${T_WINE_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_${i} COMMAND ${name})
      set_tests_properties(${name}_${i} PROPERTIES TIMEOUT 600 RESOURCE_GROUPS "wineprefix:1"
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_WINE_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  elseif(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 RESOURCE_GROUPS "wineprefix:1")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
