#pragma once

#include "model/OrderInformation.h"
#include "states/CallbackState.h"

// The order summary: holder, product, protocol number and how the documents
// were validated; leads on to the terms of use.
class A1InfoProtocolWidget : public CallbackState {
    Q_OBJECT
public:
    A1InfoProtocolWidget(const ScreenKey& key, OrderInformation order, QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;

    // The product line: product, description and protocol number.
    static QString getDados(const OrderInformation& order);
    // How and when the documents were validated, e.g. "presencialmente em <date>".
    QString validatedTo() const;

    const OrderInformation& order() const { return order_; }

protected:
    void onFirstFrame() override;

private:
    OrderInformation order_;
};
