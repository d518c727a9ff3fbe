# Search and the address book: search predicates and suggestions, server search, contact
# pictures (address book, then the avatar service) and the address-book caches.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AddressBookCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AddressBookCache.h
    ${CMAKE_CURRENT_LIST_DIR}/ContactImages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContactImages.h
    ${CMAKE_CURRENT_LIST_DIR}/SearchService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchService.h
)
# The avatar fetcher lives with the other network services; contact pictures are QImages.
target_link_libraries(tw_sync PRIVATE tw_platform_services Qt6::Gui)
