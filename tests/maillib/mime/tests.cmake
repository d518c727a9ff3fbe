tw_add_test(tw_maillib_mime_tests
    SOURCES
        mime/AddressTest.cpp
        mime/CharsetTest.cpp
        mime/CidReferencesTest.cpp
        mime/HtmlTextTest.cpp
        mime/ParserTest.cpp
        mime/BrokenMailTest.cpp
        mime/BuilderTest.cpp
        mime/RenderingDigestTest.cpp
    LIBS tw_maillib)
target_compile_definitions(tw_maillib_mime_tests PRIVATE
    TW_MIME_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/mime/fixtures")
