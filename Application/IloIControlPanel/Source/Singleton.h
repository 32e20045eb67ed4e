#pragma once
// The control panel's plain singleton: one instance in a static member, which callers create
// on first use (T::m_instance = new T) and T's destructor clears.
namespace IloI {

template <class T>
class Singleton {
public:
    static inline T* m_instance = nullptr;

    static T* getInstance() {
        if (m_instance == nullptr)
            m_instance = new T();
        return m_instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};

}  // namespace IloI
