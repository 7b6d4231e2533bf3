# Which Cloud Firestore document holds OndrelLayer's bootstrap (collection "Desktop").
set(ONDRELLAYER_FIRESTORE_PROJECT "ondrellayer-desktop" CACHE STRING "Cloud Firestore project id of OndrelLayer's bootstrap")
set(ONDRELLAYER_FIRESTORE_DOCUMENT "config" CACHE STRING "Cloud Firestore document id of OndrelLayer's bootstrap")
target_compile_definitions(ondrellayer_core PUBLIC
  ONDRELLAYER_FIRESTORE_PROJECT="${ONDRELLAYER_FIRESTORE_PROJECT}"
  ONDRELLAYER_FIRESTORE_DOCUMENT="${ONDRELLAYER_FIRESTORE_DOCUMENT}")
