# The protocol half of the mail library: units, a scripted fake server for faults, and the
# private Dovecot and Postfix for the real protocol.
add_library(tw_test_scripted_server STATIC ${CMAKE_CURRENT_LIST_DIR}/ScriptedServer.cpp)
target_link_libraries(tw_test_scripted_server PUBLIC Qt6::Core PRIVATE PkgConfig::GNUTLS)
target_include_directories(tw_test_scripted_server PUBLIC ${PROJECT_SOURCE_DIR})

tw_add_test(tw_maillib_net_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ImapFetchParserTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ImapNumberGuardTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/IndexSetTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ListedNamesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ImapScriptedTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SmtpScriptedTest.cpp
    LIBS tw_maillib tw_test_scripted_server PkgConfig::ETPAN)

tw_add_test(tw_maillib_net_server_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DovecotTest.cpp
    LIBS tw_maillib tw_test_mailservers)
