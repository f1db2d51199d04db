bootload_gtest(codec_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/codec_test.cpp LIBS bootload_protocol)
