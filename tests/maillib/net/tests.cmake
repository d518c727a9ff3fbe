# The protocol half of the mail library: units, a scripted fake server for faults, and the
# private Dovecot and Postfix for the real protocol.
tw_add_test(tw_maillib_net_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ImapFetchParserTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ImapNumberGuardTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/IndexSetTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ImapScriptedTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SmtpScriptedTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ScriptedServer.cpp
    LIBS tw_maillib PkgConfig::ETPAN)

tw_add_test(tw_maillib_net_server_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DovecotTest.cpp
    LIBS tw_maillib tw_test_mailservers)
