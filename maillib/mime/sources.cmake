# The message half of maillib: parsing and building MIME messages on GMime and uchardet.
target_sources(tw_maillib PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Address.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Attachment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Charset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CidReferences.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GMimeRuntime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HeaderDecoding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HeaderLimits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HtmlText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageBuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartRenderer.cpp
)
target_link_libraries(tw_maillib PRIVATE PkgConfig::GMIME PkgConfig::UCHARDET)
