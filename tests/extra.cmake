# Window tests: they need the widgets layer and run on the offscreen platform.
if(TARGET gleanwell_ui)
  foreach(name IN ITEMS tst_mainwindow)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE gleanwell_testsupport gleanwell_ui)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  endforeach()

  # The window titles on a real X server; skipped where Xvfb is not installed.
  add_executable(tst_windowtitles tst_windowtitles.cpp)
  target_link_libraries(tst_windowtitles PRIVATE gleanwell_ui gleanwell_warnings Qt6::Test)
  add_test(NAME tst_windowtitles COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/xvfb_run.sh $<TARGET_FILE:tst_windowtitles>)
  set_tests_properties(tst_windowtitles PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

# The command-line program, run as a user would.
if(TARGET gleanwell-cli)
  add_executable(tst_cli tst_cli.cpp)
  target_link_libraries(tst_cli PRIVATE gleanwell_testsupport)
  target_compile_definitions(tst_cli PRIVATE GLEANWELL_CLI_PATH="$<TARGET_FILE:gleanwell-cli>")
  add_dependencies(tst_cli gleanwell-cli)
  add_test(NAME tst_cli COMMAND tst_cli)
  set_tests_properties(tst_cli PROPERTIES TIMEOUT 300)
endif()

# What `cmake --install` puts in place.
if(TARGET gleanwell AND TARGET gleanwell-cli)
  add_test(NAME install_check COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_check.sh ${PROJECT_BINARY_DIR})
endif()
