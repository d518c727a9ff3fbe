/*
 * Decides whether a server's certificate chain is acceptable. verifyStream() copies the chain out
 * of the libetpan stream and verifyChain() judges it: a configured pin alone decides, otherwise
 * the chain must verify for the host against the extra CA file or the system store. TrustStore
 * loads those lists on first use and shares them between connections. An empty Status means
 * accepted; refusals that name the host also carry the server's certificate.
 */
#include "TlsVerifier.h"

#include "ErrorPolicy.h"

#include <QCryptographicHash>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick::maillib {

namespace {

struct TrustListFree {
    void operator()(gnutls_x509_trust_list_st *list) const
    {
        // The 1 asks GnuTLS to free the certificates in the list as well, not only the list
        // itself.
        gnutls_x509_trust_list_deinit(list, 1);
    }
};
using TrustList = std::unique_ptr<gnutls_x509_trust_list_st, TrustListFree>;

struct CertFree {
    void operator()(gnutls_x509_crt_int *crt) const { gnutls_x509_crt_deinit(crt); }
};
using Cert = std::unique_ptr<gnutls_x509_crt_int, CertFree>;

struct ChainFree {
    void operator()(carray *chain) const { mailstream_certificate_chain_free(chain); }
};

// Loading the system store costs tens of milliseconds; it and each extra CA file are read
// once and kept for the life of the process. Lists are only read after loading, which
// GnuTLS allows from several threads.
class TrustStore {
public:
    static TrustStore &instance()
    {
        // Never deleted, so no destructor at program exit can free the lists under a thread that
        // is still verifying.
        static TrustStore *store = new TrustStore;
        return *store;
    }

    gnutls_x509_trust_list_t system()
    {
        std::call_once(m_systemOnce, [this] {
            gnutls_x509_trust_list_t list = nullptr;
            // The once flag is spent even so: system() then returns null from now on, and
            // verifiesAgainst() treats that as not trusted.
            if (gnutls_x509_trust_list_init(&list, 0) < 0)
                return;
            m_system.reset(list);
            gnutls_x509_trust_list_add_system_trust(list, 0, 0);
        });
        return m_system.get();
    }

    gnutls_x509_trust_list_t extra(const QString &file)
    {
        // Held while the file loads, so two connections cannot load the same file twice. The
        // returned pointer stays valid after unlocking because entries are never removed.
        std::lock_guard lock(m_mutex);
        auto it = m_extra.find(file);
        if (it != m_extra.end())
            return it->second.get();
        gnutls_x509_trust_list_t list = nullptr;
        if (gnutls_x509_trust_list_init(&list, 0) < 0)
            return nullptr;
        TrustList owned(list);
        const QByteArray path = file.toLocal8Bit();
        // The call returns the number of certificates added, so 0 is a failure too. The null list
        // is stored below, which means an unusable file is not read again until the program
        // restarts.
        if (gnutls_x509_trust_list_add_trust_file(list, path.constData(), nullptr,
                                                  GNUTLS_X509_FMT_PEM, 0, 0) <= 0)
            owned.reset();
        return m_extra.emplace(file, std::move(owned)).first->second.get();
    }

private:
    std::once_flag m_systemOnce;
    TrustList m_system;
    std::mutex m_mutex;
    std::map<QString, TrustList> m_extra;
};

bool verifiesAgainst(gnutls_x509_trust_list_t list, std::vector<gnutls_x509_crt_t> &chain,
                     const QByteArray &host)
{
    // A list that could not be loaded trusts nothing; the caller goes on to its next list or
    // refuses.
    if (!list)
        return false;
    // Besides the signatures, GnuTLS is to check that the certificate names this host and may be
    // used for a TLS server. The sizes stay 0 since both values are null-terminated strings.
    gnutls_typed_vdata_st data[2] = {};
    data[0].type = GNUTLS_DT_DNS_HOSTNAME;
    data[0].data = reinterpret_cast<unsigned char *>(const_cast<char *>(host.constData()));
    data[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
    data[1].data = reinterpret_cast<unsigned char *>(const_cast<char *>(GNUTLS_KP_TLS_WWW_SERVER));
    unsigned int status = 0;
    const int r = gnutls_x509_trust_list_verify_crt2(
        list, chain.data(), static_cast<unsigned>(chain.size()), data, 2, 0, &status, nullptr);
    // The return value tells whether the check could run, and status holds the problems it found.
    // A bad certificate can give r == 0 with status bits set, so both must be zero.
    return r == 0 && status == 0;
}

} // namespace

QString TlsVerifier::pinOf(const QByteArray &der)
{
    // The SHA-256 of the DER bytes as 64 lowercase hex digits; verifyChain() lowercases the
    // configured pin to match.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

Status TlsVerifier::verifyChain(const std::vector<QByteArray> &chain, const QString &host,
                                const QString &extraCaFile, const QString &pin)
{
    if (chain.empty())
        return mailError(ErrorCode::Certificate, QStringLiteral("The server sent no certificate."));
    // With a pin set, only the first certificate is compared and neither the CA lists nor the host
    // name are consulted. A mismatch is final, with no fallback to the lists.
    if (!pin.isEmpty()) {
        if (pinOf(chain.front()) == pin.toLower())
            return std::nullopt;
        Error changed =
            mailError(ErrorCode::Certificate,
                      QStringLiteral("It is not the certificate accepted for \"%1\".").arg(host));
        // Handed along with the error so that the caller has the exact certificate that was
        // refused.
        changed.certificate = chain.front();
        return changed;
    }
    // Owns the handles and frees them on every return, while `certs` holds the same handles in the
    // plain array that GnuTLS takes.
    std::vector<Cert> owned;
    std::vector<gnutls_x509_crt_t> certs;
    for (const QByteArray &der : chain) {
        gnutls_x509_crt_t crt = nullptr;
        if (gnutls_x509_crt_init(&crt) < 0)
            return mailError(ErrorCode::Certificate);
        // Owned before the import, so that a certificate that cannot be parsed is freed too.
        owned.emplace_back(crt);
        gnutls_datum_t datum{reinterpret_cast<unsigned char *>(const_cast<char *>(der.constData())),
                             static_cast<unsigned>(der.size())};
        if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) < 0)
            return mailError(ErrorCode::Certificate,
                             QStringLiteral("The server's certificate could not be read."));
        certs.push_back(crt);
    }
    const QByteArray hostName = host.toUtf8();
    TrustStore &store = TrustStore::instance();
    // Success against either list is enough, so the extra CA file adds to the system store and
    // does not replace it.
    if (!extraCaFile.isEmpty() && verifiesAgainst(store.extra(extraCaFile), certs, hostName))
        return std::nullopt;
    if (verifiesAgainst(store.system(), certs, hostName))
        return std::nullopt;
    Error untrusted = mailError(ErrorCode::Certificate,
                                QStringLiteral("It is not signed by a trusted authority or is not "
                                               "issued for \"%1\".")
                                    .arg(host));
    untrusted.certificate = chain.front();
    return untrusted;
}

Status TlsVerifier::verifyStream(_mailstream *stream, const QString &host,
                                 const QString &extraCaFile, const QString &pin)
{
    // A null stream and a stream without TLS both end up as a null chain, and so as an error.
    std::unique_ptr<carray, ChainFree> chain(stream ? mailstream_get_certificate_chain(stream)
                                                    : nullptr);
    if (!chain)
        return mailError(ErrorCode::Certificate,
                         QStringLiteral("The connection is not encrypted."));
    std::vector<QByteArray> ders;
    for (unsigned i = 0; i < carray_count(chain.get()); ++i) {
        auto *der = static_cast<MMAPString *>(carray_get(chain.get(), i));
        // Copies the bytes, since the libetpan chain is freed when this function returns and a
        // refused certificate travels on inside the error.
        ders.emplace_back(der->str, static_cast<qsizetype>(der->len));
    }
    return verifyChain(ders, host, extraCaFile, pin);
}

} // namespace tarnwick::maillib
