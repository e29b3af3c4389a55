# qtv_add_subdirectories(root): adds every folder below root that holds a CMakeLists.txt, outermost
# first, so a module folder owns its own build file and nothing else has to list it.
function(qtv_add_subdirectories root)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${root})
    return()
  endif()
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
  list(SORT lists)
  set(added "")
  foreach(f ${lists})
    get_filename_component(dir ${f} DIRECTORY)
    # A folder inside one already added is the business of that folder's own build file.
    set(nested FALSE)
    foreach(a ${added})
      string(FIND "${dir}/" "${a}/" pos)
      if(pos EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
      list(APPEND added ${dir})
    endif()
  endforeach()
endfunction()

# qtv_module(NAME <target> [DEPS <targets...>]): a static library of every .cpp/.h in the calling folder.
function(qtv_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${M_NAME} STATIC ${srcs} ${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
endfunction()

# Time limits of the tests: each program's limit (TIMEOUT, 900 s unless it names its own) times
# this factor, which also reaches the tests as QTV_TEST_TIME_SCALE for their own deadlines. The
# sanitizers make the same work several times slower, so their build gets a larger factor.
if(QTV_SANITIZE OR QTV_BUILD_FUZZ)
  set(qtv_default_time_scale 3)
else()
  set(qtv_default_time_scale 1)
endif()
set(QTV_TEST_TIME_SCALE ${qtv_default_time_scale} CACHE STRING
  "Factor on every test's time limit and on the tests' own deadlines (3 under the sanitizers)")
if(NOT QTV_TEST_TIME_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QTV_TEST_TIME_SCALE must be a whole number from 1 up, not \"${QTV_TEST_TIME_SCALE}\"")
endif()

# qtv_test(NAME <target> [GUI] [TIMEOUT <seconds>] [SHARDS <n>] [DEPS <targets...>] [ENV <VAR=value...>]):
# one GoogleTest executable of every .cpp in the calling folder, registered with CTest under its
# own name. Its main makes a QCoreApplication, or a QApplication with GUI (the offscreen platform
# unless QT_QPA_PLATFORM is set). With SHARDS the program's tests are split into n CTest entries
# "<target>-<i>of<n>" that run side by side (GoogleTest's sharding); each shard keeps to databases
# of its own (tests/support/DbTestServer.h, TestDatabaseName).
function(qtv_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT;SHARDS" "DEPS;SOURCES;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${T_NAME} ${srcs} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(T_GUI)
    set(main qtv_test_main_gui)
  else()
    set(main qtv_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} ${main} GTest::gtest GTest::gmock)
  # What a test writes for a person to look at (a text that differed from its golden) goes into
  # the build, never into the source tree.
  target_compile_definitions(${T_NAME} PRIVATE
    QTV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QTV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    QTV_SHARED_FIXTURES_DIR="${QTV_SHARED_DIR}/fixtures"
    QTV_SAT_DIR="${SAT_RESOURCES_DIR}"
    QTV_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  math(EXPR limit "${T_TIMEOUT} * ${QTV_TEST_TIME_SCALE}")
  set(env "QT_QPA_PLATFORM=offscreen;QTV_TEST_TIME_SCALE=${QTV_TEST_TIME_SCALE};${T_ENV}")
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${limit} ENVIRONMENT "${env}")
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      set(shard ${T_NAME}-${n}of${T_SHARDS})
      add_test(NAME ${shard} COMMAND ${T_NAME})
      set_tests_properties(${shard} PROPERTIES TIMEOUT ${limit}
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
  # Tests that talk to the loopback servers of scripts/test read their addresses from the
  # environment (QTV_TEST_MYSQL, ...); ctest passes its own environment through.
endfunction()
