# The IMAP service against the private Dovecot in both namespace layouts, over a real store.
tw_add_test(tw_mail_services_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/IMAPServiceTest.cpp
    LIBS tw_mail tw_test_mailservers)
# New mail, reconciliation, bodies, folders and server search against the private Dovecot.
tw_add_test(tw_mail_fetching_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/IMAPFetchingTest.cpp
    LIBS tw_mail tw_test_mailservers)
# Moves, \Seen and emptying folders against the private Dovecot (checked through doveadm) and
# scripted servers without MOVE.
tw_add_test(tw_mail_moves_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerMovesTest.cpp
    LIBS tw_mail tw_test_mailservers tw_test_scripted_server)
# Batches of bodies, and a body pass against a scripted server whose literal stalls.
tw_add_test(tw_mail_bodies_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BodyBatchesTest.cpp
    LIBS tw_mail tw_test_mailservers tw_test_scripted_server)
# Answers real servers do not give (unusable UIDs, folder names that are not modified UTF-7,
# folders that cannot be opened), from a scripted server into a real store.
tw_add_test(tw_mail_hostile_server_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostileServerTest.cpp
    LIBS tw_mail tw_test_scripted_server)
# The early answers of the IMAP and SMTP services, without a server.
tw_add_test(tw_mail_early_answers_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/EarlyAnswersTest.cpp
    LIBS tw_mail)
# Header texts through the header pass against the private Dovecot: raw 8-bit texts and
# header fields of megabytes.
tw_add_test(tw_mail_header_text_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeaderTextTest.cpp
    LIBS tw_mail tw_test_mailservers)
