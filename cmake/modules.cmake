# xelb_module(NAME DEPS dep...): a static library xelb_NAME from every .cc of src/NAME.
# A folder without sources yet becomes an interface library, so later folders can name it.
function(xelb_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(xelb_${name} STATIC ${sources})
    target_include_directories(xelb_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(xelb_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(xelb_${name} INTERFACE)
    target_include_directories(xelb_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(xelb_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# xelb_unit_tests(NAME DEPS dep... [CONCURRENCY filter]): one GoogleTest program xelb_NAME_tests
# from every *_test.cc of tests/NAME, registered with CTest test by test and labelled "unit".
# CONCURRENCY is a GoogleTest filter ("Suite.*:Suite.Name") of the tests that drive several
# threads at once; they are labelled "concurrency" instead (the discovery passes no list of
# labels through), and the ThreadSanitizer job of scripts/test-sanitizers runs them.
function(xelb_unit_tests name)
  cmake_parse_arguments(ARG "" "CONCURRENCY" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cc)
  if(NOT sources)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_support.cc)
  add_executable(xelb_${name}_tests ${sources} ${support})
  target_include_directories(xelb_${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(xelb_${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(xelb_${name}_tests PRIVATE
    XELB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" XELB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_CONCURRENCY)
    gtest_discover_tests(xelb_${name}_tests
      TEST_PREFIX "${name}."
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit)
    return()
  endif()
  gtest_discover_tests(xelb_${name}_tests
    TEST_PREFIX "${name}."
    TEST_FILTER "-${ARG_CONCURRENCY}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
  gtest_discover_tests(xelb_${name}_tests
    TEST_PREFIX "${name}."
    TEST_FILTER "${ARG_CONCURRENCY}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS concurrency)
endfunction()
