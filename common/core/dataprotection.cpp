#include "dataprotection.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#else
#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace DataProtection {

namespace {
QString g_dataHome;
}

QString keyDirectory()
{
    const QString home = g_dataHome.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        : g_dataHome;
    return home + QStringLiteral("/Marvessa Limited");
}

QString keyFilePath()
{
    return keyDirectory() + QStringLiteral("/protection.key");
}

void setDataHome(const QString &dir)
{
    g_dataHome = dir;
}

#ifdef Q_OS_WIN

static bool cryptCall(const QByteArray &in, QByteArray *out, bool protecting)
{
    DATA_BLOB input{DWORD(in.size()), reinterpret_cast<BYTE *>(const_cast<char *>(in.constData()))};
    DATA_BLOB output{0, nullptr};
    const BOOL ok = protecting
        ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
        : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok)
        return false;
    *out = QByteArray(reinterpret_cast<const char *>(output.pbData), int(output.cbData));
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return true;
}

QByteArray protect(const QByteArray &plain)
{
    QByteArray blob;
    return cryptCall(plain, &blob, true) ? blob : QByteArray();
}

bool unprotect(const QByteArray &blob, QByteArray *plain)
{
    return cryptCall(blob, plain, false);
}

#else

namespace {

// Blob layout: magic, version, nonce, ciphertext with its tag. The header is
// authenticated as associated data.
const char kMagic[] = {'M', 'V', 'D', 'P', 1};
constexpr int kHeaderSize = int(sizeof(kMagic));
constexpr int kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

struct SecretKey {
    unsigned char bytes[kKeySize];
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Failed: the file could not be looked at (out of descriptors, I/O error);
// unlike an unusable file it says nothing about the key and is left alone.
enum class KeyFile { Usable, Missing, Unusable, Failed };

// A usable key file is a regular file of exactly one key, owned by the user and
// closed to everyone else. `seen` identifies what was found, for replacing it.
KeyFile readKeyFile(const QByteArray &path, SecretKey *key, struct stat *seen)
{
    if (::lstat(path.constData(), seen) != 0)
        return errno == ENOENT ? KeyFile::Missing : KeyFile::Failed;
    if (!S_ISREG(seen->st_mode))
        return KeyFile::Unusable;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? KeyFile::Missing : errno == ELOOP ? KeyFile::Unusable : KeyFile::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return KeyFile::Failed;
    }
    KeyFile found = st.st_dev == seen->st_dev && st.st_ino == seen->st_ino && S_ISREG(st.st_mode)
                            && st.st_size == kKeySize && st.st_uid == ::geteuid()
                            && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0
                        ? KeyFile::Usable
                        : KeyFile::Unusable;
    ssize_t got = 0;
    while (found == KeyFile::Usable && got < kKeySize) {
        const ssize_t n = ::read(fd, key->bytes + got, size_t(kKeySize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            found = n < 0 ? KeyFile::Failed : KeyFile::Unusable; // 0: cut short meanwhile
        got += n > 0 ? n : 0;
    }
    ::close(fd);
    return found;
}

// Removes the unusable file found earlier, unless another process has already
// put a new key in its place.
void removeUnusableKey(const QByteArray &path, const struct stat &seen)
{
    struct stat now;
    if (::lstat(path.constData(), &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino)
        ::unlink(path.constData());
}

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Two processes may race to make the key: each writes a complete candidate to a
// private temporary file and hard-links it into place; link() fails for all but
// the first, and everyone then reads the file that won.
bool createKeyFile(const QByteArray &dir, const QByteArray &path)
{
    QByteArray tmpl = dir + "/.protection.key.XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    SecretKey fresh;
    randombytes_buf(fresh.bytes, sizeof fresh.bytes);
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && writeAll(fd, fresh.bytes, sizeof fresh.bytes) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && (::link(tmpl.constData(), path.constData()) == 0 || errno == EEXIST);
    ::unlink(tmpl.constData());
    return linked;
}

bool loadKey(SecretKey *key, bool create)
{
    const QByteArray path = QFile::encodeName(keyFilePath());
    struct stat seen;
    const KeyFile found = readKeyFile(path, key, &seen);
    if (found == KeyFile::Usable)
        return true;
    if (found == KeyFile::Failed) {
        qWarning("Protection key file cannot be read");
        return false;
    }
    // A key others can read, or a damaged one, protects nothing: it is replaced,
    // and what it sealed reads as empty, as when the key is deleted.
    if (found == KeyFile::Unusable)
        qWarning("Protection key file is unusable");
    if (!create)
        return false;
    if (found == KeyFile::Unusable) {
        qWarning("Replacing the protection key; stored secrets must be entered again");
        removeUnusableKey(path, seen);
    }
    const QString dirName = keyDirectory();
    if (!QDir().mkpath(dirName))
        return false;
    const QByteArray dir = QFile::encodeName(dirName);
    struct stat st;
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || ::chmod(dir.constData(), S_IRWXU) != 0)
        return false;
    return createKeyFile(dir, path) && readKeyFile(path, key, &seen) == KeyFile::Usable;
}

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QByteArray protect(const QByteArray &plain)
{
    SecretKey key;
    if (!sodiumReady() || !loadKey(&key, true))
        return QByteArray();
    QByteArray blob(kHeaderSize + kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(blob.data());
    memcpy(out, kMagic, kHeaderSize);
    randombytes_buf(out + kHeaderSize, kNonceSize);
    unsigned long long cipherSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + kHeaderSize + kNonceSize, &cipherSize,
        reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()),
        out, kHeaderSize, nullptr, out + kHeaderSize, key.bytes);
    return blob;
}

bool unprotect(const QByteArray &blob, QByteArray *plain)
{
    if (blob.size() < kHeaderSize + kNonceSize + kTagSize || !blob.startsWith(QByteArray(kMagic, kHeaderSize)))
        return false;
    SecretKey key;
    if (!sodiumReady() || !loadKey(&key, false))
        return false;
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    const int cipherSize = blob.size() - kHeaderSize - kNonceSize;
    QByteArray out(cipherSize - kTagSize, Qt::Uninitialized);
    unsigned long long plainSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char *>(out.data()), &plainSize, nullptr,
            in + kHeaderSize + kNonceSize, size_t(cipherSize), in, kHeaderSize,
            in + kHeaderSize, key.bytes) != 0)
        return false;
    *plain = out;
    return true;
}

#endif

} // namespace DataProtection
