#include "tls_share.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <mutex>
#include <string_view>

namespace http {

struct TlsShare::State {
    std::string ca_file;
    CURLSH *share = curl_share_init();
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // The contexts of libcurl's connections are OpenSSL's, so that they can take this store.
    bool store_shared = false;
    std::once_flag loaded;
    X509_STORE *store = nullptr; // once loaded; null when it could not be read
    std::string trouble;

    State(const State &) = delete;
    State &operator=(const State &) = delete;

    explicit State(std::string file) : ca_file(std::move(file))
    {
        const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
        store_shared = version != nullptr && version->ssl_version != nullptr &&
                       std::string_view(version->ssl_version).starts_with("OpenSSL/");
        if (share == nullptr)
            return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    ~State()
    {
        curl_share_cleanup(share);
        X509_STORE_free(store);
    }

    // Reads the store as libcurl would for each connection: the CA file (or its built-in bundle) and
    // its built-in folder of hashed certificates, with the same flags.
    X509_STORE *load()
    {
        std::call_once(loaded, [this] {
            const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
            const char *file = !ca_file.empty() ? ca_file.c_str() : version->cainfo;
            const char *folder = version->capath;
            X509_STORE *fresh = X509_STORE_new();
            if (fresh == nullptr) {
                trouble = "could not make a certificate store";
                return;
            }
            if (file != nullptr && X509_STORE_load_file(fresh, file) != 1) {
                trouble = std::string("error setting certificate file: ") + file;
            } else if (folder != nullptr && X509_STORE_load_path(fresh, folder) != 1) {
                trouble = std::string("error setting certificate path: ") + folder;
            } else if (file == nullptr && folder == nullptr) {
                trouble = "no certificate authorities to trust";
            }
            if (!trouble.empty()) {
                X509_STORE_free(fresh);
                return;
            }
            // libcurl sets these on each connection's store, this one included, after on_ssl_context: set
            // already, its writes change nothing.
            X509_STORE_set_flags(fresh, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
            // OpenSSL fills a certificate's cache of its extensions on first use, behind a check that
            // takes no lock; filled here, before any connection sees them, the threads only read them.
            const STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(fresh);
            for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
                if (X509 *cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)); cert != nullptr)
                    (void)X509_check_purpose(cert, -1, 0);
            store = fresh;
        });
        return store;
    }

    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *userptr)
    {
        static_cast<State *>(userptr)->locks.at(static_cast<std::size_t>(data)).lock();
    }

    static void unlock(CURL *, curl_lock_data data, void *userptr)
    {
        static_cast<State *>(userptr)->locks.at(static_cast<std::size_t>(data)).unlock();
    }

    // Called by libcurl for each new connection's context, after it has set its own options up.
    static CURLcode on_ssl_context(CURL *, void *ssl_ctx, void *userptr)
    {
        X509_STORE *shared = static_cast<State *>(userptr)->load();
        if (shared == nullptr)
            return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(ssl_ctx), shared);
        return CURLE_OK;
    }
};

TlsShare::TlsShare(std::string ca_file) : m_state(std::make_unique<State>(std::move(ca_file))) {}

TlsShare::~TlsShare() = default;

const std::string &TlsShare::ca_file() const
{
    return m_state->ca_file;
}

void TlsShare::attach(void *curl) const
{
    if (m_state->share != nullptr)
        curl_easy_setopt(curl, CURLOPT_SHARE, m_state->share);
    if (!m_state->store_shared) {
        if (!m_state->ca_file.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_state->ca_file.c_str());
        return;
    }
    // Nothing is read per connection: the context gets the shared store instead.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, State::on_ssl_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, m_state.get());
}

std::string TlsShare::trouble() const
{
    if (!m_state->store_shared)
        return {};
    m_state->load();
    return m_state->trouble;
}

} // namespace http
