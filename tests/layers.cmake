# The layers hold by their link lines: a Qt include in the codec or the core does not compile, because those
# targets never see Qt's include folders. Each probe compiles one file that includes a Qt header with a layer's
# own compile settings (its direct links, private ones included); the window's layer is the control that can.
set(_layerProbe ${CMAKE_CURRENT_SOURCE_DIR}/layers/IncludesQt.cpp)
foreach(layer codec core cli gui)
    set(probe fc_layerprobe_${layer})
    add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${_layerProbe})
    target_link_libraries(${probe} PRIVATE $<TARGET_PROPERTY:framecleave_${layer},LINK_LIBRARIES>)
    target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:framecleave_${layer},INCLUDE_DIRECTORIES>)
    if(layer STREQUAL "gui")
        set(name layers.guiSeesQt)
        set(expect "")
    else()
        set(name layers.${layer}SeesNoQt)
        set(expect "QObject: No such file or directory")
    endif()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
    # One build at a time in the tree the tests run from.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK framecleave_build_tree)
    if(expect)
        set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expect}")
    endif()
endforeach()
