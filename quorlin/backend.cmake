# Where Quorlin's bootstrap document lives in Cloud Firestore (collection "Data").
# PUBLIC, so tests and the demo service serve the same document path.
set(QUORLIN_FIRESTORE_PROJECT "quorlin-vpn" CACHE STRING "Cloud Firestore project id of Quorlin's bootstrap document")
set(QUORLIN_FIRESTORE_DOCUMENT "Bootstrap" CACHE STRING "Document id of Quorlin's bootstrap document")
target_compile_definitions(quorlin_core PUBLIC
  QUORLIN_FIRESTORE_PROJECT="${QUORLIN_FIRESTORE_PROJECT}"
  QUORLIN_FIRESTORE_DOCUMENT="${QUORLIN_FIRESTORE_DOCUMENT}")
