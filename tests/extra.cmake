# Window tests: they need the widgets layer and run on the offscreen platform.
if(TARGET gleanwell_ui)
  foreach(name IN ITEMS tst_form1)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE gleanwell_testsupport gleanwell_ui)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  endforeach()
endif()
