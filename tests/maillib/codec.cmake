tw_add_test(maillib_codec_tests SOURCES CodecTest.cpp LIBS tw_maillib)
