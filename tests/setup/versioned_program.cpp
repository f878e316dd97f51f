// A program that does nothing; it only carries a version stamp.
int main()
{
    return 0;
}
