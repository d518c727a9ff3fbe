# The protocol half of the mail library: IMAP and SMTP sessions on libetpan, with our own
# certificate checks on GnuTLS.
target_sources(tw_maillib PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ErrorPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImapConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImapConnectionBodies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImapConnectionCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImapFetchParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImapNumberGuard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImapSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexSet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ListedNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MailOperation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProtocolLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamOpener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamSwap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TlsVerifier.cpp
)
target_link_libraries(tw_maillib PRIVATE PkgConfig::ETPAN PkgConfig::GNUTLS)
