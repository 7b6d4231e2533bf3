# Build-time defaults of the two outside services both programs reach; the
# environment variables of the same names override them at run time.
set(MARVESSA_FIRESTORE_URL "https://firestore.googleapis.com" CACHE STRING
  "Cloud Firestore REST endpoint base (run-time override: env MARVESSA_FIRESTORE_URL)")
set(MARVESSA_PUBLIC_IP_URL "https://ipinfo.io" CACHE STRING
  "Public IP lookup service base; the lookup GETs <base>/json (run-time override: env MARVESSA_PUBLIC_IP_URL)")
target_compile_definitions(common_core PRIVATE
  MARVESSA_FIRESTORE_DEFAULT_URL="${MARVESSA_FIRESTORE_URL}"
  MARVESSA_PUBLIC_IP_DEFAULT_URL="${MARVESSA_PUBLIC_IP_URL}")
