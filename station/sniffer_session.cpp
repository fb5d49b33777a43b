/*
 * Keeps a queue of finished chains between the receive path and a reader on another thread. The
 * mailbox posts a wake to this object's thread, where onWake() pairs the chain with the latest
 * header values and queues it for take(). The mutex guards the status and the queue; changed() is
 * called with it released, so the callback may itself call take() or status(). Closing is final: a
 * second close() does nothing.
 */
#include "station/sniffer_session.h"

#include "link/simulation_control.h"

#include <QPointer>

SnifferSession::SnifferSession(const linkargs::LoopArgs& args, std::function<void()> onChange)
    : changed_(std::move(onChange))
{
    clock_.start();
    portName_ = QString::fromStdString(args.port);
    if (args.simulated) {
        sim::Config config = args.sim;
        // Overrides whatever role the arguments carried.
        config.role = sim::Role::BmsWithBalancers;
        ports::simulation::setConfig(config);
        ports::simulation::setWiring(sim::Role::BmsWithBalancers);
        portName_ = ports::simulatedPortName;
    }
    status_.name = portName_.toStdString();

    // The port thread only posts; the mailbox wakes again once its news was taken.
    QPointer<SnifferSession> self(this);
    mailbox_ = std::make_unique<sniffer::SnifferMailbox>(ctx_.tables, ctx_.state, [self] {
        QMetaObject::invokeMethod(self.data(), [self] { if (self) self->onWake(); }, Qt::QueuedConnection);
    });
    decoder_ = std::make_unique<sniffer::SnifferDecoder>(ctx_.state, ctx_.tables, *mailbox_);
    ctx_.dispatcher.setSniffer(decoder_.get());

    connect(&ctx_.link, &SerialLink::portStatus, this, [this](const QString&, const QString& text) {
        // A new text alone does not call changed(); a reader sees it at its next status().
        std::lock_guard lock(mutex_);
        status_.text = text.toStdString();
    });
    connect(&ctx_.link, &SerialLink::opened, this, [this] { setPort(Port::Open); });
    connect(&ctx_.link, &SerialLink::openFailed, this, [this] { setPort(Port::Failed); });
    connect(&ctx_.link, &SerialLink::lost, this, [this] { setPort(Port::Lost); });
}

SnifferSession::~SnifferSession() { close(); }

void SnifferSession::open()
{
    // The flags first: from its first byte on, the loop passes through.
    modes_.enter(LoopModes::Mode::Sniffer);
    ctx_.link.open(portName_);
}

void SnifferSession::close()
{
    if (closed_)
        return;
    closed_ = true;
    modes_.halt();
    ctx_.shutdown();
    // The dispatcher holds a plain pointer to the decoder, and ctx_, declared first, is destroyed
    // after it.
    ctx_.dispatcher.setSniffer(nullptr);
    {
        std::lock_guard lock(mutex_);
        status_.port = Port::Closed;
    }
    changed();
}

void SnifferSession::setPort(Port port)
{
    {
        std::lock_guard lock(mutex_);
        // Failed, Lost and Closed stay as they are: a loss reported after a failed open still
        // reads Failed. close() writes Closed directly, past this check.
        if (status_.port != Port::Opening && status_.port != Port::Open)
            return;
        status_.port = port;
    }
    changed();
}

void SnifferSession::onWake()
{
    sniffer::SnifferMailbox::Pending p = mailbox_->take();
    // Headers may come in an earlier wake than the end of their chain, so the newest of each is
    // kept across wakes.
    if (p.info)
        info_ = p.info;
    if (p.cells)
        cells_ = p.cells;
    if (!p.updateList || !p.chain)
        return;
    Chain c;
    c.atUs = clock_.nsecsElapsed() / 1000;
    c.view = plans::viewOf(*p.chain);
    c.info = info_;
    c.cells = cells_;
    {
        std::lock_guard lock(mutex_);
        // Numbers count dropped chains too: with 1000 queued, chain 1001 pushes out chain 1, and
        // the reader next gets number 2.
        c.number = ++count_;
        if (chains_.size() >= queueLimit) {
            chains_.pop_front();
            ++status_.dropped;
        }
        chains_.push_back(std::move(c));
    }
    changed();
}

std::optional<SnifferSession::Chain> SnifferSession::take()
{
    std::lock_guard lock(mutex_);
    if (chains_.empty())
        return std::nullopt;
    Chain c = std::move(chains_.front());
    chains_.pop_front();
    return c;
}

SnifferSession::Status SnifferSession::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}
